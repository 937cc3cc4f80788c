<?xml version="1.0" encoding="UTF-8"?>
<!-- One interval of the statistics history: the "Summary" association of a summary report,
     or its only association, without its time sequences. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
	<xsl:output method="xml" encoding="UTF-8" indent="no"/>
	<xsl:strip-space elements="*"/>

	<xsl:template match="/">
		<StatisticsHistory>
			<xsl:choose>
				<xsl:when test="DICOMStatistics/Association[Title = 'Summary']">
					<xsl:apply-templates select="DICOMStatistics/Association[Title = 'Summary'][1]"/>
				</xsl:when>
				<xsl:otherwise>
					<xsl:apply-templates select="DICOMStatistics/Association[1]"/>
				</xsl:otherwise>
			</xsl:choose>
		</StatisticsHistory>
	</xsl:template>

	<xsl:template match="TimeSequence"/>

	<xsl:template match="@*|node()">
		<xsl:copy>
			<xsl:apply-templates select="@*|node()"/>
		</xsl:copy>
	</xsl:template>
</xsl:stylesheet>

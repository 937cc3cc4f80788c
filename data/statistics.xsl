<?xml version="1.0" encoding="UTF-8"?>
<!-- Shows a statistics report as a page: one block per association (a single association,
     the "Current" and "Summary" associations of a running summary, or a peer's merged
     report), one table per direction with its bytes, time and rate, and the counted service
     classes with their items and categories. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
	<xsl:output method="html" encoding="UTF-8" indent="yes"/>

	<xsl:template match="/">
		<html>
			<head>
				<meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
				<title>DICOM Statistics</title>
				<style type="text/css">
					body { font-family: sans-serif; font-size: 10pt; }
					table { border-collapse: collapse; margin: 4px 0 10px 0; }
					th, td { border: 1px solid #999; padding: 2px 6px; text-align: left; }
					th { background: #dde; }
					h2 { font-size: 12pt; margin: 10px 0 4px 0; }
					h3 { font-size: 11pt; margin: 8px 0 2px 0; }
					.number { text-align: right; }
				</style>
			</head>
			<body>
				<xsl:if test="not(DICOMStatistics/Association)">
					<p>No statistics.</p>
				</xsl:if>
				<xsl:apply-templates select="DICOMStatistics/Association"/>
			</body>
		</html>
	</xsl:template>

	<xsl:template match="Association">
		<div class="association">
			<h2>
				<xsl:choose>
					<xsl:when test="Title != ''"><xsl:value-of select="Title"/></xsl:when>
					<xsl:otherwise>Association</xsl:otherwise>
				</xsl:choose>
				<xsl:if test="StartTime != ''">
					<xsl:text> (start </xsl:text><xsl:value-of select="StartTime"/><xsl:text> s)</xsl:text>
				</xsl:if>
			</h2>
			<xsl:apply-templates select="PeerToPeer"/>
		</div>
	</xsl:template>

	<xsl:template match="PeerToPeer">
		<h3>
			<xsl:value-of select="FromIP"/>:<xsl:value-of select="FromPort"/>
			<xsl:text> -&gt; </xsl:text>
			<xsl:value-of select="ToIP"/>:<xsl:value-of select="ToPort"/>
		</h3>
		<table>
			<tr><th>Bytes</th><th>Time (s)</th><th>Rate (KB/s)</th><th>Exchanges</th></tr>
			<tr>
				<td class="number"><xsl:value-of select="Bytes"/></td>
				<td class="number"><xsl:value-of select="Time"/></td>
				<td class="number">
					<xsl:choose>
						<xsl:when test="number(Time) &gt; 0">
							<xsl:value-of select="format-number(number(Bytes) div number(Time) div 1024, '0.00')"/>
						</xsl:when>
						<xsl:otherwise>-</xsl:otherwise>
					</xsl:choose>
				</td>
				<td class="number"><xsl:value-of select="count(TimeSequence/Item)"/></td>
			</tr>
		</table>
		<xsl:apply-templates select="ServiceClass"/>
	</xsl:template>

	<xsl:template match="ServiceClass">
		<table>
			<tr><th colspan="3"><xsl:value-of select="Name"/></th></tr>
			<xsl:apply-templates select="StatisticsItems/Item"/>
			<xsl:apply-templates select="Category"/>
		</table>
	</xsl:template>

	<xsl:template match="Category">
		<tr>
			<th colspan="3">
				<xsl:for-each select="CategoryTags/Item">
					<xsl:if test="position() &gt; 1"><xsl:text> &amp; </xsl:text></xsl:if>
					<xsl:value-of select="Label"/>: <xsl:value-of select="Value"/>
				</xsl:for-each>
			</th>
		</tr>
		<xsl:apply-templates select="StatisticsItems/Item"/>
	</xsl:template>

	<xsl:template match="StatisticsItems/Item">
		<tr>
			<td><xsl:value-of select="Label"/></td>
			<td><xsl:value-of select="Action"/></td>
			<td>
				<xsl:for-each select="Value">
					<xsl:if test="position() &gt; 1"><xsl:text>, </xsl:text></xsl:if>
					<xsl:value-of select="."/>
				</xsl:for-each>
			</td>
		</tr>
	</xsl:template>
</xsl:stylesheet>

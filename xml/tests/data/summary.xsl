<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8"/>
  <xsl:template match="/Statistics">
    <Summary associations="{count(Association)}">
      <xsl:copy-of select="Association[last()]"/>
    </Summary>
  </xsl:template>
</xsl:stylesheet>

<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/">
    <html>
      <head><title>Traffic &#8211; <xsl:value-of select="count(//Association)"/> associations</title></head>
      <body>
        <xsl:for-each select="Statistics/Association">
          <h2><xsl:value-of select="StartTime"/></h2>
          <table border="1">
            <xsl:for-each select="Requestor|Acceptor">
              <tr>
                <td><xsl:value-of select="name()"/></td>
                <td><xsl:value-of select="concat(@IP, ':', @Port)"/></td>
                <td align="right"><xsl:value-of select="format-number(Bytes, '#,##0')"/></td>
                <td><xsl:for-each select="ServiceClass"><xsl:value-of select="@Name"/>=<xsl:value-of select="sum(Count)"/><br/></xsl:for-each></td>
              </tr>
            </xsl:for-each>
          </table>
        </xsl:for-each>
        <p>Total bytes: <xsl:value-of select="sum(//Bytes)"/></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>

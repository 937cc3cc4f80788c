<?xml version="1.0" encoding="UTF-8"?>
<!--
  Shows a structured report's XML document: the patient and document header, then the content
  tree (concept names, texts, codes, numbers with units, dates, times, names, references and
  nested containers). Elements are found by the eight tag digits that end their names.
  The page script edits text values in the source document and saves it through the host's
  window.external.SaveXML.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <!-- The element's place below the root: its position among its element siblings at each
       level, joined by "."; the page script finds the element of the source document by it. -->
  <xsl:template name="tag-path">
    <xsl:for-each select="ancestor-or-self::*[parent::*]">
      <xsl:if test="position() != 1">.</xsl:if>
      <xsl:value-of select="count(preceding-sibling::*) + 1"/>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="/DICOMXMLConverted">
    <html>
      <head>
        <meta charset="UTF-8"/>
        <title>Structured Report</title>
        <style>
          body { font-family: sans-serif; font-size: 10pt; margin: 8px; }
          table.header td { padding: 1px 8px 1px 0; }
          ul.content { list-style: none; padding-left: 18px; margin: 2px 0; }
          .concept { font-weight: bold; }
          .text-value { cursor: pointer; border-bottom: 1px dotted #888; white-space: pre-wrap; }
          .code { color: #204080; }
          #status { color: #606060; margin-top: 8px; }
        </style>
      </head>
      <body>
        <h2 id="title">
          <xsl:call-template name="code-meaning">
            <xsl:with-param name="codes" select="*[substring(name(), string-length(name()) - 7) = '0040A043']"/>
          </xsl:call-template>
        </h2>
        <table class="header">
          <xsl:call-template name="header-row">
            <xsl:with-param name="label">Patient</xsl:with-param>
            <xsl:with-param name="tag">00100010</xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="header-row">
            <xsl:with-param name="label">Patient ID</xsl:with-param>
            <xsl:with-param name="tag">00100020</xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="header-row">
            <xsl:with-param name="label">Study Date</xsl:with-param>
            <xsl:with-param name="tag">00080020</xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="header-row">
            <xsl:with-param name="label">Completion</xsl:with-param>
            <xsl:with-param name="tag">0040A491</xsl:with-param>
          </xsl:call-template>
          <xsl:call-template name="header-row">
            <xsl:with-param name="label">Verification</xsl:with-param>
            <xsl:with-param name="tag">0040A493</xsl:with-param>
          </xsl:call-template>
        </table>
        <ul class="content" id="content">
          <xsl:apply-templates select="*[substring(name(), string-length(name()) - 7) = '0040A730']/Item"/>
        </ul>
        <p>
          <button id="save" type="button">Save As...</button>
          <xsl:text> </xsl:text>
          <button id="save-measurement" type="button">Save Measurement</button>
        </p>
        <div id="status"></div>
        <script type="text/javascript"><![CDATA[
(function () {
  var source = null;  // the source document, loaded once and edited in place

  function status(text) { document.getElementById('status').textContent = text; }

  // The source document: the XML this page was made from, at the page's own address.
  function loadSource() {
    if (source) return Promise.resolve(source);
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      request.open('GET', window.location.href);
      request.overrideMimeType('text/xml');
      request.onload = function () {
        if (request.responseXML && request.responseXML.documentElement) {
          source = request.responseXML;
          resolve(source);
        } else {
          reject(new Error('the source document cannot be read'));
        }
      };
      request.onerror = function () { reject(new Error('the source document cannot be read')); };
      request.send();
    });
  }

  // The element at a path of element positions below the root ("3.2.5").
  function elementAt(doc, path) {
    var node = doc.documentElement;
    var steps = path.split('.');
    for (var i = 0; i < steps.length && node; i++) {
      var index = parseInt(steps[i], 10);
      var child = node.firstElementChild;
      while (child && --index > 0) child = child.nextElementSibling;
      node = child;
    }
    return node;
  }

  function edit(span) {
    var text = window.prompt('Edit text', span.textContent);
    if (text === null) return;
    loadSource().then(function (doc) {
      var node = elementAt(doc, span.getAttribute('data-path'));
      if (!node) throw new Error('the element is not in the source document');
      node.textContent = text;
      span.textContent = text;
      status('Edited.');
    }).catch(function (e) { status(e.message); });
  }

  function save(option) {
    if (!window.external || typeof window.external.SaveXML !== 'function') {
      status('Saving is not available on this page.');
      return;
    }
    loadSource().then(function (doc) {
      return window.external.SaveXML(doc, option);
    }).then(function (result) {
      // The host says what happened (a save that was cancelled or had nowhere to go wrote
      // nothing although its result is 0); a host that does not gets the result read out.
      var said = window.external.lastSaveOutcome;
      status(said ? said : result === 0 ? 'Saved.' : 'Save failed (' + result + ').');
    }).catch(function (e) { status(e.message); });
  }

  document.addEventListener('click', function (event) {
    var target = event.target;
    if (target.classList && target.classList.contains('text-value')) edit(target);
    else if (target.id === 'save') save('');
    else if (target.id === 'save-measurement') save('PreferMeasurement');
  });
})();
        ]]></script>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="header-row">
    <xsl:param name="label"/>
    <xsl:param name="tag"/>
    <xsl:variable name="element" select="*[substring(name(), string-length(name()) - 7) = $tag]"/>
    <xsl:if test="$element">
      <tr>
        <td><xsl:value-of select="$label"/></td>
        <td>
          <span class="text-value">
            <xsl:attribute name="data-path">
              <xsl:for-each select="$element"><xsl:call-template name="tag-path"/></xsl:for-each>
            </xsl:attribute>
            <xsl:value-of select="$element"/>
          </span>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>

  <!-- The meaning of the first code of a code sequence. -->
  <xsl:template name="code-meaning">
    <xsl:param name="codes"/>
    <xsl:value-of select="$codes/Item[1]/*[substring(name(), string-length(name()) - 7) = '00080104']"/>
  </xsl:template>

  <!-- One content item. -->
  <xsl:template match="Item">
    <xsl:variable name="type" select="normalize-space(*[substring(name(), string-length(name()) - 7) = '0040A040'])"/>
    <li>
      <span class="concept">
        <xsl:call-template name="code-meaning">
          <xsl:with-param name="codes" select="*[substring(name(), string-length(name()) - 7) = '0040A043']"/>
        </xsl:call-template>
      </span>
      <xsl:if test="$type != 'CONTAINER'">: </xsl:if>
      <xsl:choose>
        <xsl:when test="$type = 'TEXT'">
          <xsl:for-each select="*[substring(name(), string-length(name()) - 7) = '0040A160']">
            <span class="text-value">
              <xsl:attribute name="data-path"><xsl:call-template name="tag-path"/></xsl:attribute>
              <xsl:value-of select="."/>
            </span>
          </xsl:for-each>
        </xsl:when>
        <xsl:when test="$type = 'CODE'">
          <span class="code">
            <xsl:call-template name="code-meaning">
              <xsl:with-param name="codes" select="*[substring(name(), string-length(name()) - 7) = '0040A168']"/>
            </xsl:call-template>
          </span>
        </xsl:when>
        <xsl:when test="$type = 'NUM'">
          <xsl:variable name="measured" select="*[substring(name(), string-length(name()) - 7) = '0040A300']/Item[1]"/>
          <xsl:value-of select="$measured/*[substring(name(), string-length(name()) - 7) = '0040A30A']"/>
          <xsl:text> </xsl:text>
          <xsl:value-of select="$measured/*[substring(name(), string-length(name()) - 7) = '004008EA']/Item[1]/*[substring(name(), string-length(name()) - 7) = '00080100']"/>
        </xsl:when>
        <xsl:when test="$type = 'DATE'">
          <xsl:value-of select="*[substring(name(), string-length(name()) - 7) = '0040A121']"/>
        </xsl:when>
        <xsl:when test="$type = 'TIME'">
          <xsl:value-of select="*[substring(name(), string-length(name()) - 7) = '0040A122']"/>
        </xsl:when>
        <xsl:when test="$type = 'DATETIME'">
          <xsl:value-of select="*[substring(name(), string-length(name()) - 7) = '0040A120']"/>
        </xsl:when>
        <xsl:when test="$type = 'PNAME'">
          <xsl:value-of select="*[substring(name(), string-length(name()) - 7) = '0040A123']"/>
        </xsl:when>
        <xsl:when test="$type = 'UIDREF'">
          <xsl:value-of select="*[substring(name(), string-length(name()) - 7) = '0040A124']"/>
        </xsl:when>
      </xsl:choose>
      <xsl:variable name="children" select="*[substring(name(), string-length(name()) - 7) = '0040A730']/Item"/>
      <xsl:if test="$children">
        <ul class="content">
          <xsl:apply-templates select="$children"/>
        </ul>
      </xsl:if>
    </li>
  </xsl:template>
</xsl:stylesheet>

// What a browser sends when the journal editor's form is submitted as it
// came: read from the editor's HTML the way a browser reads it, with the
// editor's own script run, and encoded as a browser encodes a form.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive search, as HTML tag and attribute names are.
inline std::size_t FindNoCase(const std::string& text, const std::string& what, std::size_t from = 0) {
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(what[k]))) {
      ++k;
    }
    if (k == what.size()) return i;
  }
  return std::string::npos;
}

// The character references the server writes, turned back.
inline std::string DecodeHtmlText(const std::string& text) {
  const std::pair<const char*, char> refs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [ref, c] : refs) {
      const std::string r = ref;
      if (text.compare(i, r.size(), r) == 0) {
        out += c;
        i += r.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// A double-quoted attribute of one tag; found false when the tag has none.
inline std::string TagAttribute(const std::string& tag, const std::string& name, bool* found = nullptr) {
  const std::size_t at = FindNoCase(tag, " " + name + "=\"");
  if (found != nullptr) *found = at != std::string::npos;
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + name.size() + 3;
  return DecodeHtmlText(tag.substr(start, tag.find('"', start) - start));
}

// A textarea's value as submitted: every line break as CR LF.
inline std::string NormaliseLineBreaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The editor script's RestoreLfCr: store codes back to the characters.
inline std::string RestoreLfCr(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c == '\x03' ? '\n' : c == '\x04' ? '\r' : c == '\x05' ? '\'' : c == '\x06' ? '`' : c;
  }
  return out;
}

// The fields of the first form in document order: hidden inputs, each
// select's selected option (else its first; a select without options sends
// nothing), and the text area. The editor's script then sets the text
// area to RestoreLfCr of its text and the page number to the value it
// writes.
inline FormFields EditorFormFields(const std::string& html) {
  FormFields fields;
  const std::size_t formStart = FindNoCase(html, "<FORM");
  const std::size_t formEnd = FindNoCase(html, "</FORM>");
  if (formStart == std::string::npos || formEnd == std::string::npos) return fields;
  std::size_t at = formStart;
  for (;;) {
    const std::size_t tagStart = html.find('<', at + 1);
    if (tagStart == std::string::npos || tagStart >= formEnd) break;
    const std::size_t tagEnd = html.find('>', tagStart);
    const std::string tag = html.substr(tagStart, tagEnd - tagStart + 1);
    at = tagEnd;
    if (FindNoCase(tag, "<SELECT") == 0) {
      const std::size_t selectEnd = FindNoCase(html, "</SELECT>", tagEnd);
      std::string first, selected;
      bool any = false, chosen = false;
      for (std::size_t o = FindNoCase(html, "<OPTION", tagEnd); o < selectEnd;
           o = FindNoCase(html, "<OPTION", o + 1)) {
        const std::string option = html.substr(o, html.find('>', o) - o + 1);
        const std::string value = TagAttribute(option, "Value");
        if (!any) first = value;
        any = true;
        if (!chosen && FindNoCase(option, " SELECTED") != std::string::npos) {
          selected = value;
          chosen = true;
        }
      }
      if (any) fields.emplace_back(TagAttribute(tag, "NAME"), chosen ? selected : first);
      at = selectEnd;
    } else if (FindNoCase(tag, "<INPUT") == 0) {
      if (FindNoCase(tag, "TYPE=HIDDEN") == std::string::npos) continue;
      fields.emplace_back(TagAttribute(tag, "NAME"), TagAttribute(tag, "VALUE"));
    } else if (FindNoCase(tag, "<TEXTAREA") == 0) {
      const std::size_t areaEnd = FindNoCase(html, "</TEXTAREA>", tagEnd);
      const std::string text = DecodeHtmlText(html.substr(tagEnd + 1, areaEnd - tagEnd - 1));
      fields.emplace_back(TagAttribute(tag, "NAME"), NormaliseLineBreaks(RestoreLfCr(text)));
      at = areaEnd;
    }
  }
  const std::string pageScript = "document.forms[0].PAGE_NUMBER.value = \"";
  const std::size_t page = html.find(pageScript, formStart);
  if (page != std::string::npos) {
    const std::size_t start = page + pageScript.size();
    for (auto& [name, value] : fields) {
      if (name == "PAGE_NUMBER") value = html.substr(start, html.find('"', start) - start);
    }
  }
  return fields;
}

// application/x-www-form-urlencoded as a browser writes it: ASCII letters,
// digits and * - . _ as they are, a space as '+', every other byte %XX.
inline std::string FormEncode(const FormFields& fields) {
  auto encode = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += encode(name) + "=" + encode(value);
  }
  return body;
}

// The options of the select of that name, in order.
inline std::vector<std::string> SelectOptions(const std::string& html, const std::string& name) {
  std::vector<std::string> values;
  const std::size_t start = html.find("<SELECT NAME=\"" + name + "\"");
  if (start == std::string::npos) return values;
  const std::size_t end = html.find("</SELECT>", start);
  for (std::size_t o = html.find("<OPTION", start); o < end; o = html.find("<OPTION", o + 1)) {
    values.push_back(TagAttribute(html.substr(o, html.find('>', o) - o + 1), "Value"));
  }
  return values;
}

}  // namespace testsupport

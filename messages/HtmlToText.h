#pragma once
// HTML to plain text: the program's own small tag interpreter (block elements become line breaks,
// scripts, styles and form controls go, character references are decoded, white space squeezed),
// or the outside converter program when it is installed. The tag routines also find named
// elements in XML replies.
//
// Positions are 1-based. Nothing here fails on malformed markup: an unclosed element counts as a
// single tag and a "<" without ">" is text.
//
// Thread use: any thread. Outside conversions share two temporary files in the program folder and
// are therefore run one at a time.

#include <QByteArray>

// The outside converter is used when this file exists in the program folder.
inline constexpr char HtmlConverterIniName[] = "Tagpeel.ini";
// Its program: CommonIni [Settings] "HTML Converter", default the program folder + "Tagpeel.exe".
inline constexpr char HtmlConverterSection[] = "Settings";
inline constexpr char HtmlConverterKey[] = "HTML Converter";
inline constexpr char HtmlConverterProgramName[] = "Tagpeel.exe";
// The two files handed to it, in the program folder.
inline constexpr char HtmlConverterInputName[] = "~bvtemp.htm";
inline constexpr char HtmlConverterOutputName[] = "~bvtemp.out";
inline constexpr int HtmlConverterTimeoutMs = 30000;

// 0xB6 stands for a line break while converting.
inline constexpr char HtmlLineBreakMarker = char(0xB6);

// Converts an HTML document or body. plain: the text (empty when there is nothing); start/length:
// the region of text that plain replaces (a preceding "<!DOCTYPE", "<HTML" or "<X-HTML" included);
// the whole text when no html, x-html or body element is found.
void HtmlToText(const QByteArray& text, int& start, int& length, QByteArray& plain);

// Runs the converter program on the html with the program folder as working folder and returns
// "(Converted from HTML by Tagpeel)" CR LF + its output; empty when it cannot run, writes nothing
// within timeoutMs, or writes an empty file.
QByteArray RunHtmlConverter(const QByteArray& html, const QByteArray& programFolder, const QByteArray& program,
                            int timeoutMs = HtmlConverterTimeoutMs);

// name: a tag name, optionally followed by a blank and the exact attribute text wanted. Finds the
// element at or after position: content is the text between its tags; position ends at the opening
// "<" (unchanged when no such tag); length (set only when found) runs through the closing ">".
bool FindHtmlElement(const QByteArray& name, int& position, int& length, QByteArray& content,
                     const QByteArray& text);
// The upper-cased first word of the next tag at or after position ("/P" for a closing tag); empty
// and tagLength 0 when there is none. Comments are skipped; position ends at the tag's "<".
QByteArray NextHtmlTagName(int& position, int& tagLength, const QByteArray& text);
// Like NextHtmlTagName (but a tag ends at the next ">" only), also giving the trimmed attributes.
bool NextHtmlTag(int& position, int& tagLength, const QByteArray& text, QByteArray& name, QByteArray& attributes);
// The charset a document declares in a meta tag before its body ("<meta charset=...>" or the
// http-equiv Content-Type form), lower case; empty when it declares none.
QByteArray HtmlDocumentCharset(const QByteArray& text);

QByteArray DecodeHtmlEntities(const QByteArray& text);
QByteArray CollapseHtmlWhitespace(const QByteArray& text);
QByteArray RemoveHtmlTagsAndComments(const QByteArray& text);
// Converts one element's content by the tag rules (line-break markers in the result); sets markup
// when a tag other than FONT, A, IMG, P, HR and BR was met.
void ConvertHtmlElement(const QByteArray& tagName, const QByteArray& content, QByteArray& text, bool& markup);

// The text of one character in the ANSI code page (AnsiCodePage, MimeBuild.h): its byte, "?" when
// the code page has none, or empty (code pages 1255 and 1256) when the reference is to stay.
QByteArray UnicodeToLocalChar(int codePoint);

#include "HtmlToText.h"

#include "Folders.h"
#include "IniFile2.h"
#include "MailTestSupport.h"
#include "MimeBuild.h"
#include "SettingsStores.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

QByteArray Convert(const QByteArray& html)
{
    int start = 0, length = 0;
    QByteArray plain;
    HtmlToText(html, start, length, plain);
    return plain;
}

class ScopedCodePage
{
public:
    explicit ScopedCodePage(int codePage) { InitMimeModule(codePage); }
    ~ScopedCodePage() { InitMimeModule(); }
};

class ScopedProgramFolder
{
public:
    explicit ScopedProgramFolder(const QByteArray& folder) : old_(ProgramRootPath) { ProgramRootPath = folder; }
    ~ScopedProgramFolder() { ProgramRootPath = old_; }

private:
    QByteArray old_;
};

bool WriteScript(const QByteArray& path, const QByteArray& body)
{
    if (!WriteBytes(path, "#!/bin/sh\n" + body + "\n"))
        return false;
    return QFile::setPermissions(AnsiToUnicode(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(HtmlToTextConvert, DocumentsOfThePart)
{
    struct Case {
        const char* name;
        QByteArray html;
        QByteArray plain;
    } cases[] = {
        {"title dropped", "<html><head><title>T</title></head><body>Hello</body></html>", "Hello\r\n"},
        {"br", "Line<br>next", "Line\r\nnext\r\n"},
        {"self-closed br", "Line<br/>next<BR />last", "Line\r\nnext\r\nlast\r\n"},
        {"blocks", "<body><h1>Head</h1><p>One</p><p>Two</p><div>Three</div></body>",
         "(Converted from HTML)\r\nHead\r\n\r\nOne\r\n\r\nTwo\r\nThree\r\n"},
        {"script and style", "<body>a<script>var x = 1;</script>b<style>p {}</style>c</body>",
         "(Converted from HTML)\r\na b c\r\n"},
        {"pre", "<body><pre>x  y\n  z</pre></body>", "(Converted from HTML)\r\nx  y\r\n  z\r\n"},
        {"plain tags only", "<body><font size=2>a <a href=x>b</a> <img src=y> <hr> c</font></body>", "a  b c\r\n"},
        {"table cell", "<body><table><tr><td>cell</td></tr></table></body>", "(Converted from HTML)\r\ncell\r\n"},
        {"list", "<ul><li>one</li><li>two</li></ul>", "(Converted from HTML)\r\none\r\n  two\r\n"},
        {"entities", "<body>caf&eacute; &amp; &lt;b&gt; &#233;&#x41; &EACUTE;</body>",
         "caf\xE9 & <b> \xE9" "A &EACUTE;\r\n"},
        {"less-than in text", "<body>if a &lt; b and c &gt; d</body>", "if a < b and c > d\r\n"},
        {"comment", "<body>a<!-- <p>hidden</p> -->b</body>", "ab\r\n"},
        {"nothing", "<html><body>  &nbsp; </body></html>", ""},
        {"empty", "", ""},
        {"unclosed p", "<p>one<p>two", "one\r\n\r\ntwo\r\n"},
        {"stray less-than", "a < b", "a < b\r\n"},
        {"white space", "  many\t\tblanks \r\n here  ", "many blanks here\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.html).toStdString(), c.plain.toStdString());
    }
}

TEST(HtmlToTextConvert, RegionCoversTheDocumentTypeLine)
{
    const QByteArray text = "Intro\r\n<!DOCTYPE html>\r\n<HTML><body>Hi</body></HTML>\r\nafter";
    int start = 0, length = 0;
    QByteArray plain;
    HtmlToText(text, start, length, plain);
    EXPECT_EQ(plain, "Hi\r\n");
    EXPECT_EQ(text.mid(start - 1, length), "<!DOCTYPE html>\r\n<HTML><body>Hi</body></HTML>");

    HtmlToText("just text", start, length, plain);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(plain, "just text\r\n");
}

TEST(HtmlToTextConvert, DeepNestingDoesNotExhaustTheStack)
{
    QByteArray html;
    for (int i = 0; i < 1000; ++i)
        html += "<span>";
    html += "deep";
    for (int i = 0; i < 1000; ++i)
        html += "</span>";
    EXPECT_EQ(Convert(html), "(Converted from HTML)\r\ndeep\r\n");
}

// Markup that made the conversion search the rest of the text again for every tag or blank (a mail
// of some 20 KB took minutes); each converts in one pass and gives the same text as small markup.
TEST(HtmlToTextConvert, HostileMarkupConvertsWhole)
{
    QByteArray unclosed = "<body>";
    for (int i = 0; i < 4000; ++i)
        unclosed += "<table><tr><td>x";
    const QByteArray plain = Convert(unclosed);
    EXPECT_TRUE(plain.startsWith("(Converted from HTML)\r\nx\r\n")) << plain.left(60).constData();
    EXPECT_EQ(plain.count('x'), 4000);

    QByteArray nested = "<body>";
    for (int i = 0; i < 8000; ++i)
        nested += "<div>";
    nested += "deep";
    for (int i = 0; i < 8000; ++i)
        nested += "</div>";
    EXPECT_EQ(Convert(nested), "(Converted from HTML)\r\ndeep\r\n");

    EXPECT_EQ(Convert("<body><pre>a" + QByteArray(200000, ' ') + "\nb</pre></body>"),
              "(Converted from HTML)\r\na\r\nb\r\n");
    EXPECT_EQ(Convert("<body><pre>a\n\n\n \n \nb</pre></body>"), "(Converted from HTML)\r\na\r\n\r\nb\r\n");

    // Comments that never end, between tags: each was searched for its end to the end of the text.
    const QByteArray unended = QByteArray("<!--x><b>").repeated(40000);
    EXPECT_EQ(RemoveHtmlTagsAndComments(unended + "tail"), "tail");
    EXPECT_EQ(Convert("<body>" + unended + "tail</body>"), "(Converted from HTML)\r\ntail\r\n");

    QByteArray entities;
    for (int i = 0; i < 100000; ++i)
        entities += "&amp;&#65;";
    const QByteArray decoded = DecodeHtmlEntities(entities);
    EXPECT_EQ(decoded.size(), 200000);
    EXPECT_EQ(decoded.left(4), "&A&A");

    // Ampersands with no ";" after them (a log pasted into a mail): each searched the rest of the
    // text for one, so a few megabytes took minutes.
    const QByteArray ampersands = QByteArray(3000000, '&') + "&amp;";
    const QByteArray kept = DecodeHtmlEntities(ampersands);
    EXPECT_EQ(kept.size(), 3000001);
    EXPECT_EQ(kept.count('&'), 3000001);
    EXPECT_EQ(DecodeHtmlEntities("&eacute;&eacute &Eacute;x; &thetasym; &sup3;"), "\xE9&eacute \xC9x; &thetasym; \xB3");
}

TEST(HtmlToTextTags, FindElementAndTagNames)
{
    const QByteArray xml = "<r><a id=\"1\">one</a><a id=\"2\"><a>in</a>two</a></r>";
    int position = 1, length = -1;
    QByteArray content;
    ASSERT_TRUE(FindHtmlElement("a id=\"2\"", position, length, content, xml));
    EXPECT_EQ(content, "<a>in</a>two");
    EXPECT_EQ(xml.mid(position - 1, length), "<a id=\"2\"><a>in</a>two</a>");
    position = 1;
    ASSERT_TRUE(FindHtmlElement("A", position, length, content, xml));
    EXPECT_EQ(content, "one");
    position = 1;
    length = -1;
    EXPECT_FALSE(FindHtmlElement("b", position, length, content, xml));
    EXPECT_EQ(length, -1);
    EXPECT_TRUE(content.isEmpty());
    position = 1;
    EXPECT_FALSE(FindHtmlElement("x", position, length, content, "<x>never closed"));

    struct Case {
        QByteArray text;
        QByteArray name;
        int position;
        int tagLength;
    } cases[] = {
        {"ab <p class=x>", "P", 4, 11},
        {"<!-- <b> --><i>", "I", 13, 3},
        {"a <b <c>", "C", 6, 3},
        {"</div >", "/DIV", 1, 7},
        {"no tag <", "", 1, 0},
        {"<!-- open", "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        int p = 1, tagLength = -1;
        EXPECT_EQ(NextHtmlTagName(p, tagLength, c.text), c.name);
        EXPECT_EQ(p, c.position);
        EXPECT_EQ(tagLength, c.tagLength);
    }
    int p = 1, tagLength = 0;
    QByteArray name, attributes;
    ASSERT_TRUE(NextHtmlTag(p, tagLength, "x<a <b>", name, attributes));
    EXPECT_EQ(name, "A");
    EXPECT_EQ(attributes, "<b");
}

TEST(HtmlToTextTags, SmallRoutines)
{
    EXPECT_EQ(CollapseHtmlWhitespace(" \t a \r\n b&nbsp;&nbsp;c "), "a b c ");
    EXPECT_EQ(CollapseHtmlWhitespace(" &nbsp; "), "");
    EXPECT_EQ(RemoveHtmlTagsAndComments("a<b>c<!-- x -->d<!-- y >e<!--f"), "acdef");
    QByteArray text;
    bool markup = false;
    ConvertHtmlElement("LI", "item", text, markup);
    EXPECT_EQ(text, QByteArray(1, HtmlLineBreakMarker) + "  item");
    ConvertHtmlElement("p", "", text, markup);
    EXPECT_EQ(text, QByteArray(2, HtmlLineBreakMarker));
    EXPECT_FALSE(markup);
    ConvertHtmlElement("BODY", "x</p>", text, markup);
    EXPECT_TRUE(markup);
}

TEST(HtmlToTextEntities, NumericReferencesByCodePage)
{
    struct Case {
        int codePage;
        const char* text;
        QByteArray decoded;
    } cases[] = {
        {1252, "&#233;", "\xE9"},          {1252, "&#8364;", "\x80"},         {1252, "&#1234;", "?"},
        {1255, "&#1234;", "&#1234;"},      {1255, "&#1488;", "\xE0"},        {1255, "&#8362;", "&#8362;"},
        {1255, "&#1466;", "\xCA"},         {1256, "&#1618;", "&#1618;"},      {1251, "&#1046;", "\xC6"},
        {1250, "&#340;", "\xC0"},          {1250, "&#402;", "?"},             {437, "&#8212;", "--"},
        {437, "&#8230;", "..."},           {437, "&#1234;", "?"},             {1252, "&#99999999999;", "?"},
        {1252, "&#65;&#66", "AB"},         {1252, "&#x41;&#X27;&#xe9", "A'\xE9"},  {1252, "&notanentity;", "&notanentity;"},
        {1252, "&yuml;&nbsp;&ldquo;", "\xFF\xA0\x93"}, {1252, "&euro;&mdash;&apos;&hellip;", "\x80\x97'\x85"},
        {1252, "&#x;&#xZ1;", "&#x;&#xZ1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.text);
        ScopedCodePage codePage(c.codePage);
        EXPECT_EQ(DecodeHtmlEntities(c.text).toStdString(), c.decoded.toStdString());
    }
    ScopedCodePage codePage(1251);
    EXPECT_EQ(UnicodeToLocalChar(0xE9), "?");
    EXPECT_EQ(UnicodeToLocalChar(0xA0), "\xA0");
}

// A named reference of a Windows-1252 byte from 0x80 to 0x9F gives what its numeric reference gives
// in the code page in use, not that byte (the euro sign is 0x88 in 1251; 437 has no dashes).
TEST(HtmlToTextEntities, NamedReferencesFollowTheCodePage)
{
    struct Case {
        int codePage;
        const char* text;
        QByteArray decoded;
    } cases[] = {
        {1252, "&euro;&ndash;&rsquo;", "\x80\x96\x92"},
        {1251, "&euro;&ndash;&hellip;", "\x88\x96\x85"},
        {437, "&mdash;&hellip;", "--..."},
        {437, "&eacute;", "\xE9"},  // the Latin-1 names are their byte, as "&#233;" is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.text);
        ScopedCodePage codePage(c.codePage);
        EXPECT_EQ(DecodeHtmlEntities(c.text).toStdString(), c.decoded.toStdString());
    }
}

TEST(HtmlToTextConverter, OutsideProgramTakesOver)
{
    ScratchFolder program;
    ScopedProgramFolder folder(program.Path());
    ScopedSettingsStores stores(program.Path());
    const QByteArray converter = program.File("peel.sh");
    ASSERT_TRUE(WriteScript(converter, "tr a-z A-Z < \"$1\" > \"$2\""));
    CommonIni->WriteString(HtmlConverterSection, HtmlConverterKey, converter);

    // Without its settings file the program's own rules convert.
    EXPECT_EQ(Convert("<body>hi</body>"), "hi\r\n");

    ASSERT_TRUE(WriteBytes(program.File(HtmlConverterIniName), "[Settings]\r\n"));
    ASSERT_TRUE(WriteBytes(program.File(HtmlConverterOutputName), "stale"));
    EXPECT_EQ(Convert("<body>hi</body>"), "(Converted from HTML by Tagpeel)\r\nHI");
    EXPECT_EQ(FileBytes(program.File(HtmlConverterInputName)), "hi");
}

TEST(HtmlToTextConverter, FailuresGiveAnEmptyResult)
{
    ScratchFolder program;
    LogCapture log;
    EXPECT_EQ(RunHtmlConverter("x", program.Path(), program.File("missing"), 30000), "");
    EXPECT_TRUE(log.Text().contains("missing"));

    ASSERT_TRUE(WriteScript(program.File("silent.sh"), "exit 0"));
    EXPECT_EQ(RunHtmlConverter("x", program.Path(), program.File("silent.sh"), 30000), "");

    ASSERT_TRUE(WriteScript(program.File("slow.sh"), "sleep 20"));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(RunHtmlConverter("x", program.Path(), program.File("slow.sh"), 300), "");
    EXPECT_LT(elapsed.elapsed(), 10000);
}

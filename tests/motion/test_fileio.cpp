// The line reader and the number parsers shared by every motion file, and the frame file's
// opening for writing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "motion/errcode.h"
#include "motion/fileio.h"
#include "motion_fixture.h"

namespace {

// Exercises the shared INI-style line reader, the number and string helpers, and the frame file's
// opening for writing, using files written into a temporary directory. read_all is the common
// path: it opens with ini_FileOpen, collects items while ini_ReadNextItem returns 0, requires the
// following call to report ERR_INI_END, and closes. The frame-file tests open one file twice to
// show that a second writer is refused while the first holds it. The in-memory splitter
// ini_TextLines is checked against read_all on the same texts.
struct Read {
    int32_t type;
    std::string name;
    std::string value;
};

// Reads raw bytes so the frame-file tests can check that opening for writing left the content
// exactly as written, line ends included.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The loop stops at the first nonzero return, so the extra call checks that the reader is still at
// ERR_INI_END once the end has been reached.
std::vector<Read> read_all(const std::string& path) {
    std::vector<Read> items;
    FILE* file = ini_FileOpen(path.c_str());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(file, nullptr);
    INI_ITEM_t item;
    while (ini_ReadNextItem(file, &item) == 0) items.push_back({item.type, item.name, item.value});
    EXPECT_EQ(ini_ReadNextItem(file, &item), ERR_INI_END);
    ini_FileClose(file);
    return items;
}

TEST(LineReader, ClassifiesLines) {
    TempDir dir;
    std::string text =
        "; only a comment\n"
        "\t  \n"
        "[ Frame 3 ]\n"
        "[]\n"
        "[Frame 3\n"
        "a = b = c\n"
        "x =\n"
        "= 5\n"
        "channel0 = 1500 ; neutral\r\n"
        "last = line";
    auto items = read_all(dir.write("a.ini", text));
    // Comment-only and whitespace-only lines yield nothing. Brackets are trimmed, so "[ Frame 3 ]"
    // gives "Frame 3", and "[]" is a group with an empty name. An unclosed bracket is INI_UNKNOWN.
    // An item splits at its first '=', so "a = b = c" has the value "b = c". Either side may be
    // empty. A trailing comment and the CR of CRLF are dropped, and a last line with no newline is
    // still read.
    std::vector<Read> want = {
        {INI_GROUP, "Frame 3", ""}, {INI_GROUP, "", ""},      {INI_UNKNOWN, "", ""},
        {INI_ITEM, "a", "b = c"},   {INI_ITEM, "x", ""},      {INI_ITEM, "", "5"},
        {INI_ITEM, "channel0", "1500"}, {INI_ITEM, "last", "line"},
    };
    // ASSERT so that the indexed loop below never reads past the end of items.
    ASSERT_EQ(items.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].type, want[i].type);
        EXPECT_EQ(items[i].name, want[i].name);
        EXPECT_EQ(items[i].value, want[i].value);
    }
}

// Comments, blank lines, a commented-out item and an empty file all give no items, and read_all's
// own check confirms that the end is reported as ERR_INI_END.
TEST(LineReader, BlankFileEndsAtOnce) {
    TempDir dir;
    EXPECT_TRUE(read_all(dir.write("a.ini", "; nothing\n\n  \t\n;x = 1\n")).empty());
    EXPECT_TRUE(read_all(dir.write("b.ini", "")).empty());
}

TEST(LineReader, CutsLongLinesAndFields) {
    TempDir dir;
    // Names, values and group names are cut to 256 characters and a line to 1024. For example, the
    // 300 'n' become 256, and the "=1" after 1030 'x' falls beyond the cut.
    std::string longName(300, 'n');
    std::string longValue(700, 'v');
    std::string longLine(1030, 'x');
    auto items = read_all(dir.write("a.ini", longName + " = " + longValue + "\n" + longLine +
                                                 "=1\n[" + std::string(400, 'g') + "]\nnext = 2\n"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, std::string(256, 'n'));
    EXPECT_EQ(items[0].value, std::string(256, 'v'));
    // 1030 characters: the first 1024 are kept, so "=1" is lost and the line has no '='.
    EXPECT_EQ(items[1].type, INI_UNKNOWN);
    EXPECT_EQ(items[2].type, INI_GROUP);
    EXPECT_EQ(items[2].name, std::string(256, 'g'));
    EXPECT_EQ(strlen(ErrGroup), 255u);
    EXPECT_EQ(items[3].name, "next");

    // After the read, ErrLine holds the first 1024 'x'. The next read gives "next", so the 6
    // characters past the cut do not come back as a line of their own. A line with no '=' still
    // returns 0.
    FILE* file = ini_FileOpen(dir.write("b.ini", longLine + "\nnext\n").c_str());
    INI_ITEM_t item;
    ASSERT_EQ(ini_ReadNextItem(file, &item), 0);
    EXPECT_EQ(std::string(ErrLine), std::string(1024, 'x'));
    ASSERT_EQ(ini_ReadNextItem(file, &item), 0);
    EXPECT_STREQ(ErrLine, "next");
    ini_FileClose(file);
}

// ErrGroup keeps the group line with its brackets but without the comment. ErrLine keeps the item
// line without its indent, trailing spaces or comment. ErrGroup still holds the group after the
// next item has been read.
TEST(LineReader, RecordsLineAndGroupForMessages) {
    TempDir dir;
    FILE* file = ini_FileOpen(dir.write("a.ini", "[ Frame 3 ] ; c\n  channel5 = 1500  ; c\n").c_str());
    INI_ITEM_t item;
    ASSERT_EQ(ini_ReadNextItem(file, &item), 0);
    ASSERT_EQ(ini_ReadNextItem(file, &item), 0);
    EXPECT_STREQ(ErrGroup, "[ Frame 3 ]");
    EXPECT_STREQ(ErrLine, "channel5 = 1500");
    ini_FileClose(file);
}

// Only a regular file is a motion file: anything else would never end or would block the open.
TEST(LineReader, OnlyARegularFileOpens) {
    TempDir dir;
    // Leaves sub as a directory, so there is a non-file name to try alongside the FIFO and the
    // symlink to a device.
    dir.write("sub/x", "");
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.path("zero").c_str()), 0);
    for (const std::string& name : {dir.path("sub"), dir.path("fifo"), dir.path("zero"), std::string("/dev/zero"),
                                    std::string("/dev/null")}) {
        // Counting descriptors before and after each refusal shows that a rejected open releases
        // anything it opened.
        int fds = open_fds();
        EXPECT_EQ(ini_FileOpen(name.c_str()), nullptr) << name;
        EXPECT_EQ(open_fds(), fds) << name;
    }
    EXPECT_EQ(ini_FileOpen(nullptr), nullptr);
}

// A frame file opens for writing only as a regular file or a new name, is never emptied by the
// open, and is held by one writer at a time.
TEST(FrameFile, OpensOnlyARegularFileOrANewName) {
    // A missing parent directory is a SYSTEM error, not NOT_A_FILE. A symlink to /dev/null is
    // refused like the device itself.
    TempDir dir;
    dir.write("sub/x", "");
    const std::string kept = dir.write("kept.frm", "[Frame 1]\nchannel0 = 1500\n");
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", dir.path("null").c_str()), 0);
    const struct {
        std::string name;
        FRAMEFILE_ERROR error;
        bool created;
    } cases[] = {
        {dir.path("new.frm"), FRAMEFILE_ERROR::NONE, true},
        {kept, FRAMEFILE_ERROR::NONE, false},
        {dir.path("sub"), FRAMEFILE_ERROR::NOT_A_FILE, false},
        {dir.path("fifo"), FRAMEFILE_ERROR::NOT_A_FILE, false},  // no reader: would block for ever
        {dir.path("null"), FRAMEFILE_ERROR::NOT_A_FILE, false},
        {"/dev/zero", FRAMEFILE_ERROR::NOT_A_FILE, false},
        {dir.path("missing/x.frm"), FRAMEFILE_ERROR::SYSTEM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fds = open_fds();
        // Both outputs are preset to the wrong answer, so each case proves that the function
        // writes created and error itself, including setting created to false on failure.
        bool created = !c.created;
        FRAMEFILE_ERROR error = FRAMEFILE_ERROR::SYSTEM;
        FILE* file = fileio_OpenFrameFile(c.name.c_str(), &created, &error);
        EXPECT_EQ(error, c.error);
        // A FILE is returned exactly when the error is NONE.
        EXPECT_EQ(file != nullptr, c.error == FRAMEFILE_ERROR::NONE);
        EXPECT_EQ(created, c.created);
        if (file != nullptr) fclose(file);
        EXPECT_EQ(open_fds(), fds);
    }
    // An existing file opened for writing keeps its content, so the open never truncates.
    EXPECT_EQ(read_text(kept), "[Frame 1]\nchannel0 = 1500\n");
    // For SYSTEM the reason is the strerror text of the errno passed in.
    EXPECT_STREQ(fileio_FrameFileReason(FRAMEFILE_ERROR::SYSTEM, ENOENT), strerror(ENOENT));
}

// The hold lasts as long as the first FILE stays open. Closing it lets a new open succeed, and
// neither open changes the file's content.
TEST(FrameFile, OneWriterAtATime) {
    TempDir dir;
    const std::string name = dir.write("same.frm", "[Frame 1]\n");
    bool created = false;
    FRAMEFILE_ERROR error = FRAMEFILE_ERROR::NONE;
    FILE* first = fileio_OpenFrameFile(name.c_str(), &created, &error);
    ASSERT_NE(first, nullptr);
    // Another open file, as another run has, is refused while the first is open.
    EXPECT_EQ(fileio_OpenFrameFile(name.c_str(), &created, &error), nullptr);
    EXPECT_EQ(error, FRAMEFILE_ERROR::IN_USE);
    EXPECT_STREQ(fileio_FrameFileReason(error, 0), "another run is writing it");
    // Reading it and closing that again leaves the lock in place.
    ini_FileClose(ini_FileOpen(name.c_str()));
    EXPECT_EQ(fileio_OpenFrameFile(name.c_str(), &created, &error), nullptr);
    fclose(first);
    FILE* second = fileio_OpenFrameFile(name.c_str(), &created, &error);
    EXPECT_NE(second, nullptr);
    if (second != nullptr) fclose(second);
    EXPECT_EQ(read_text(name), "[Frame 1]\n");
}

// A UTF-8 byte-order mark before the first line is skipped; anywhere else it is text.
TEST(LineReader, SkipsAByteOrderMark) {
    // Only one leading mark is dropped: a second mark stays in the first name, as do its first two
    // bytes alone. A file holding only the mark gives no items.
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        std::string first;  // name of the first item
    } cases[] = {
        {bom + "[Frame 1]\n", "Frame 1"},
        {bom + "a = 1\n", "a"},
        {bom + bom + "a = 1\n", bom + "a"},
        {"\xEF\xBB" "a = 1\n", "\xEF\xBB" "a"},
    };
    for (const auto& c : cases) {
        auto items = read_all(dir.write("a.ini", c.text));
        ASSERT_EQ(items.size(), 1u) << c.text;
        EXPECT_EQ(items[0].name, c.first) << c.text;
    }
    EXPECT_TRUE(read_all(dir.write("b.ini", bom)).empty());
}

// The lines of a text in memory are the lines the file reader finds in a file holding that text:
// the same items in the same order, and the lines with their ends make up the text again.
TEST(LineReader, ATextInMemoryReadsAsTheFileReadsIt) {
    TempDir dir;
    // The texts cover LF, lone CR, CRLF, mixed ends, a leading mark, an over-long line, an
    // embedded NUL and the empty text. The NUL case uses the length constructor, so all 17 bytes
    // are kept: 5 + 1 + 5 + 1 + 5.
    const std::string texts[] = {
        "[A 1]\nx = 1\ny = 2\n",
        "[A 1]\rx = 1\ry = 2\r",
        "[A 1]\r\nx = 1 ; c\r\n\r\ny = 2\r\n",
        "[A 1]\nx = 1\ry = 2\n\r\n;only\r[B]",
        "\xEF\xBB\xBF" "a = 1\r\nb\n",
        std::string(1030, 'x') + "=1\rz = 3",
        std::string("a = 1\0b = 2\nc = 3", 17),
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::vector<INI_TEXT_LINE> lines = ini_TextLines(text);
        std::vector<Read> fromText;
        // The text before the first line's begin is the skipped mark, if any. With no lines at
        // all, it is the whole text.
        std::string whole = text.substr(0, lines.empty() ? text.size() : lines.front().begin);
        for (const INI_TEXT_LINE& line : lines) {
            // Blank lines are kept in lines so the text can be rebuilt, but they are left out of
            // the comparison because the file reader yields no item for them.
            if (!line.blank) fromText.push_back({line.item.type, line.item.name, line.item.value});
            EXPECT_EQ(line.begin, whole.size());
            whole += text.substr(line.begin, line.length + line.endLength);
        }
        EXPECT_EQ(whole, text);
        const std::vector<Read> fromFile = read_all(dir.write("a.ini", text));
        ASSERT_EQ(fromText.size(), fromFile.size());
        for (size_t i = 0; i < fromFile.size(); i++) {
            EXPECT_EQ(fromText[i].type, fromFile[i].type) << i;
            EXPECT_EQ(fromText[i].name, fromFile[i].name) << i;
            EXPECT_EQ(fromText[i].value, fromFile[i].value) << i;
        }
    }
}

TEST(Numbers, IsNumberAndValue) {
    // Only plain decimal digits count, leading zeros included. A sign, a space, hex and a decimal
    // point are all refused, and so is the empty string.
    EXPECT_EQ(ini_IsNumber("0007"), 1);
    for (const char* bad : {"", "+5", "5 ", "0x10", "-1", "1.5"}) EXPECT_EQ(ini_IsNumber(bad), 0) << bad;
    int32_t v = 0;
    // Values past the int32 range are clamped: 2147483648, one more than the maximum, reads as
    // 2147483647, and so does the 20-digit value. A non-number leaves v unchanged.
    EXPECT_EQ(ini_GetValue("2147483648", &v), 0);
    EXPECT_EQ(v, 2147483647);
    EXPECT_EQ(ini_GetValue("99999999999999999999", &v), 0);
    EXPECT_EQ(v, 2147483647);
    v = 7;
    EXPECT_EQ(ini_GetValue("x", &v), ERR_INI_NOTNUMBER);
    EXPECT_EQ(v, 7);
}

// The expected return code, and the value that must be stored when that code is 0.
struct AffixCase {
    const char* text;
    int32_t code;
    int32_t value;
};

TEST(Numbers, Prefix) {
    const AffixCase cases[] = {
        {"Frame 12", 0, 12}, {"frame12", 0, 12}, {"FRAME \t 12", 0, 12}, {"Frame", ERR_INI_AFFIX, 0},
        {"Pose 3", ERR_INI_AFFIX, 0}, {"Frame x", ERR_INI_NUMBER, 0}, {"Frame -1", ERR_INI_NUMBER, 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        int32_t v = -5;
        EXPECT_EQ(ini_ParseNumber_pre(text.data(), "Frame", &v), c.code) << c.text;
        EXPECT_EQ(v, c.code == 0 ? c.value : -5) << c.text;
    }
    int32_t v = 0;
    EXPECT_EQ(ini_ParseNumber_pre(nullptr, "Frame", &v), ERR_INI_PRE_NOTEXT);
}

TEST(Numbers, Suffix) {
    const AffixCase cases[] = {
        {"500ms", 0, 500},  {"500 ms", 0, 500}, {"500mS", 0, 500}, {"500", 0, 500},
        {"500 s", ERR_INI_AFFIX, 0}, {"500Ms", ERR_INI_AFFIX, 0}, {"500msec", ERR_INI_AFFIX, 0},
        {"ms", ERR_INI_NUMBER, 0}, {"500MS", ERR_INI_NUMBER, 0}, {"", ERR_INI_NUMBER, 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        int32_t v = -5;
        EXPECT_EQ(ini_ParseNumber_post(text.data(), "ms", &v), c.code) << c.text;
        EXPECT_EQ(v, c.code == 0 ? c.value : -5) << c.text;
    }
    int32_t v = 0;
    EXPECT_EQ(ini_ParseNumber_post(nullptr, "ms", &v), ERR_INI_POST_NOTEXT);
}

TEST(Numbers, Channel) {
    const AffixCase cases[] = {
        {"CH5", 0, 5}, {"ch 5", 0, 5}, {"Channel5", 0, 5}, {"channel31", 0, 31},
        {"CH32", ERR_INI_CHANNEL, 0}, {"chan5", ERR_INI_CHANNEL, 0}, {"5", ERR_INI_CHANNEL, 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        int32_t ch = -5;
        EXPECT_EQ(ini_GetCH(text.data(), &ch), c.code) << c.text;
        EXPECT_EQ(ch, c.code == 0 ? c.value : -5) << c.text;
    }
}

TEST(Strings, DivideString) {
    char text[] = " a , b ";
    char* left = nullptr;
    char* right = nullptr;
    // Both sides are trimmed around the first separator.
    EXPECT_EQ(ini_DivideString(text, &left, &right, ","), 0);
    EXPECT_STREQ(left, "a");
    EXPECT_STREQ(right, "b");
    char none[] = "ab";
    EXPECT_EQ(ini_DivideString(none, &left, &right, ","), ERR_INI_NOSEPARATOR);
    char noLeft[] = " ,b";
    EXPECT_EQ(ini_DivideString(noLeft, &left, &right, ","), ERR_INI_EMPTYLEFT);
    char noRight[] = "a, ";
    EXPECT_EQ(ini_DivideString(noRight, &left, &right, ","), ERR_INI_EMPTYRIGHT);
    // left has already been set when the empty right side is found.
    EXPECT_STREQ(left, "a");
}

}  // namespace

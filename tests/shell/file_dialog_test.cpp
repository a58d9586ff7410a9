#include <gtest/gtest.h>

#include <algorithm>

#include "shell/file_dialog.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

int comboIndexOf(const FileDialogModel& m, int row) {
    const auto& rows = m.formatRows();
    auto it = std::find(rows.begin(), rows.end(), row);
    return it == rows.end() ? -1 : int(it - rows.begin());
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

struct DialogDir {
    test::TempDir tmp;
    DialogDir() {
        for (const char* n : {"a.pcx", "B.PCC", "c.gif", "d.Pcx", "e.txt"}) test::writeFile(tmp.file(n), {1});
        std::filesystem::create_directory(tmp.path() / "sub");
        test::writeFile(tmp.file("sub/Photo.GIF"), {1});
    }
    std::string dir() const { return tmp.path().string(); }
};

TEST(FileDialog, PatternsListCompanionsWithoutRegardToCase) {
    test::Fixture fx;
    DialogDir d;
    FileDialogModel m("", kFdMustExist | kFdNoFormatButton, "*.GIF", "", 0, d.dir());
    m.selectFormat(comboIndexOf(m, kFmtPcx));
    EXPECT_EQ(m.pattern(), "*.PCX; *.PCC");
    EXPECT_EQ(m.files(), (std::vector<std::string>{"B.PCC", "a.pcx", "d.Pcx"}));
    EXPECT_TRUE(has(m.dirs(), "sub"));
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtPcx);
    EXPECT_EQ(m.editText(), "*.PCX; *.PCC");
    EXPECT_TRUE(FILE_MatchPattern("X.MAC", "*.MCP; *.MAC"));
    EXPECT_FALSE(FILE_MatchPattern(".hidden.pcx", "*.pcx"));
    EXPECT_EQ(m.okText(), "Ok");
}

TEST(FileDialog, OkStepsOfAnOpenDialog) {
    test::Fixture fx;
    DialogDir d;
    FMT_SetLoadFormat(kFmtGif);
    FileDialogModel m("", kFdMustExist | kFdNoFormatButton, "*.GIF", "", 0, d.dir());
    // A folder name enters it and shows the pattern again.
    m.setEditText("sub/");
    EXPECT_EQ(m.ok(), FileDialogModel::Ok::Stay);
    EXPECT_EQ(m.directory(), d.dir() + "/sub");
    EXPECT_EQ(m.files(), (std::vector<std::string>{"Photo.GIF"}));
    // An upper-cased name is found in another case; the typed name without
    // an extension takes the pattern's.
    m.setEditText("PHOTO");
    ASSERT_EQ(m.ok(), FileDialogModel::Ok::Close);
    EXPECT_EQ(m.resultPath(), d.dir() + "/sub/Photo.GIF");

    FileDialogModel n("", kFdMustExist, "*.GIF", "", 0, d.dir());
    n.setEditText("missing.gif");
    EXPECT_EQ(n.ok(), FileDialogModel::Ok::Beep);
    // A wildcard becomes the pattern; typing an extension of a format that
    // loads makes it the load format.
    n.setEditText("*.pcx");
    EXPECT_EQ(n.ok(), FileDialogModel::Ok::Stay);
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtPcx);
    EXPECT_EQ(n.currentRow(), kFmtPcx);
    EXPECT_TRUE(has(n.files(), "a.pcx"));
    n.clickFile(0);
    EXPECT_EQ(n.ok(), FileDialogModel::Ok::Close);
    EXPECT_EQ(n.resultPath(), d.dir() + "/B.PCC");
}

TEST(FileDialog, SaveDialogKeepsNameAndFollowsTypedExtension) {
    test::Fixture fx;
    DialogDir d;
    FMT_SetSaveFormat(kFmtTif);
    // A long name with a path is neither cut nor upper-cased.
    const std::string long_name = std::string(40, 'n') + ".tif";
    FileDialogModel m("", kFdKeepTyped | kFdSave, "*.TIF", d.dir() + "/sub/" + long_name, kTypeColor | kType24Bit);
    EXPECT_EQ(m.directory(), d.dir() + "/sub");
    EXPECT_EQ(m.editText(), long_name);
    EXPECT_EQ(m.okText(), "&Save");
    EXPECT_EQ(m.currentRow(), kFmtTif);
    m.setEditText("picture.GIF");
    ASSERT_EQ(m.ok(), FileDialogModel::Ok::Close);
    EXPECT_EQ(FMT_GetSaveFormat(), kFmtGif);
    EXPECT_EQ(m.currentRow(), kFmtGif);
    EXPECT_EQ(m.resultPath(), d.dir() + "/sub/picture.GIF");
    // GIF stores no 24 bits: the check moved to the deepest it has.
    EXPECT_EQ(m.checked() & kTypeDepthMask, kType256);
    EXPECT_TRUE(m.checked() & kTypeCompressed);

    // Choosing a format changes the name's extension.
    FileDialogModel k("", kFdKeepTyped | kFdSave, "*.GIF", "x.gif", kTypeGray | kType256, d.dir());
    k.selectFormat(comboIndexOf(k, kFmtPcx));
    EXPECT_EQ(k.editText(), "x.PCX");
    EXPECT_EQ(comboIndexOf(k, kFmtSvw), -1);  // a format that cannot save is not offered
}

TEST(FileDialog, TypePanelFollowsTheFormat) {
    test::Fixture fx;
    DialogDir d;
    FileDialogModel m("", kFdSave, "*.BMP", "x.bmp", kTypeColor | kTypeMono, d.dir());
    auto enabled = [&](std::uint16_t bit) { return m.button(bit)->enabled; };

    m.selectFormat(comboIndexOf(m, kFmtRle));
    EXPECT_TRUE(enabled(kTypeMono) && enabled(kType16) && enabled(kType256));
    EXPECT_FALSE(enabled(kType16Bit) || enabled(kType24Bit) || enabled(kType32Bit));
    EXPECT_TRUE(m.checked() & kTypeCompressed);

    // TGA cannot save monochrome: the check moves to the first deeper class.
    m.selectFormat(comboIndexOf(m, kFmtTga));
    EXPECT_EQ(m.checked() & kTypeDepthMask, kType256);
    EXPECT_FALSE(m.checked() & kTypeCompressed);  // compressible, not checked before

    m.selectFormat(comboIndexOf(m, kFmtCeg));
    EXPECT_EQ(m.button(kTypeMono)->text, "700 Colors");
    EXPECT_EQ(m.button(kType16Bit)->text, "700,000 Colors");
    EXPECT_FALSE(m.button(kType24Bit)->visible || m.button(kType32Bit)->visible);
    m.selectFormat(comboIndexOf(m, kFmtBmp));
    EXPECT_EQ(m.button(kTypeMono)->text, "&Monochrome Bitmap");
    EXPECT_TRUE(m.button(kType24Bit)->visible);

    // HEX: monochrome has no color; clicking it turns Color into Gray.
    m.selectFormat(comboIndexOf(m, kFmtHex));
    m.clickType(kType24Bit);
    m.clickType(kTypeColor);
    EXPECT_TRUE(m.checked() & kTypeColor);
    m.clickType(kTypeMono);
    EXPECT_FALSE(enabled(kTypeColor));
    EXPECT_EQ(m.checked() & (kTypeColor | kTypeGray), kTypeGray);
    // Depth buttons exclude each other; Compressed toggles where allowed.
    m.clickType(kType256);
    EXPECT_EQ(m.checked() & kTypeDepthMask, kType256);
    m.selectFormat(comboIndexOf(m, kFmtTif));
    m.clickType(kTypeCompressed);
    EXPECT_TRUE(m.checked() & kTypeCompressed);
    m.clickType(kTypeCompressed);
    EXPECT_FALSE(m.checked() & kTypeCompressed);
    EXPECT_FALSE(m.wide());
    m.toggleWide();
    EXPECT_TRUE(m.wide());
}

TEST(FileDialog, ResolveNameOnlyWhenExactNameMissing) {
    test::TempDir t;
    test::writeFile(t.file("Mixed.Gif"), {1});
    EXPECT_EQ(FILE_ResolveName(t.file("MIXED.GIF")), t.file("Mixed.Gif"));
    EXPECT_EQ(FILE_ResolveName(t.file("Mixed.Gif")), t.file("Mixed.Gif"));
    EXPECT_EQ(FILE_ResolveName(t.file("other.gif")), "");
    EXPECT_EQ(FILE_ResolveName(t.file("mixed.gif")), "");  // only upper-case names are looked up
}

TEST(FileDialog, RunnerDecidesAndCancelLeavesPathAlone) {
    test::Fixture fx;
    DialogDir d;
    std::string path = d.dir() + "/keep.bmp";
    std::uint16_t type = kType24Bit | kTypeColor;
    auto prev = FILE_SetDialogRunner([](FileDialogModel&) { return false; });
    EXPECT_FALSE(FILE_Dialog("", kFdSave, "*.BMP", path, &type));
    EXPECT_EQ(path, d.dir() + "/keep.bmp");
    FILE_SetDialogRunner([](FileDialogModel& m) {
        m.setEditText("new.bmp");
        return m.ok() == FileDialogModel::Ok::Close;
    });
    EXPECT_TRUE(FILE_Dialog("", kFdSave, "*.BMP", path, &type));
    EXPECT_EQ(path, d.dir() + "/new.bmp");
    FILE_SetDialogRunner(prev);
}

}  // namespace
}  // namespace hm

// The format plugin contract end to end: the add-on library registers the
// plugins of the plugin folder through the frame's registration message; the
// JPEG rows load, save and validate through the plugins, loaded per call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "addons/plugin_abi.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/settings.h"
#include "shell/frame_messages.h"
#include "tasks/batch_state.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

std::string buildPluginDir() { return (fs::path(HM_CLI_PATH).parent_path() / "plugins").string(); }

// A smooth picture: JPEG's home ground, so the error bound below is tight.
Dib gradientDib(int w, int h) {
    Dib d = DIB_Create(w, h, 24, 0).take();
    for (int y = 0; y < h; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(y));
        for (int x = 0; x < w; ++x) {
            row[3 * x + 0] = std::uint8_t(x * 255 / (w - 1));
            row[3 * x + 1] = std::uint8_t(y * 255 / (h - 1));
            row[3 * x + 2] = std::uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.03));
        }
    }
    return d;
}

double psnr(const test::RgbImage& a, const test::RgbImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        se += d * d;
    }
    const double mse = se / double(a.rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A private plugin folder (a copy of the build's plugins) and profile.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"opalkit.so", "djpeg.so", "cjpeg.so", "exefmt.so"}) {
            const fs::path from = fs::path(buildPluginDir()) / n;
            if (fs::exists(from)) fs::copy_file(from, fs::path(plugins_.path()) / n);
        }
        ::setenv("HUEMASON_PLUGIN_DIR", plugins_.path().c_str(), 1);
        ::setenv("HUEMASON_PROFILE", profile_.file("win.ini").c_str(), 1);
        PRO_Reset();
        PLG_Install(FRM_Link());
        PLG_ClearAbandoned();
        ASSERT_TRUE(LIB_BindPath(plugins_.file("opalkit.so"), 1, 0, false));
        jpg_ = FMT_FindByExtension("JPG");
        ASSERT_GE(jpg_, kFmtBuiltinCount);
    }
    void TearDown() override {
        LIB_Unbind();
        ::unsetenv("HUEMASON_PLUGIN_DIR");
        ::unsetenv("HUEMASON_PROFILE");
        PRO_Reset();
    }
    bool saveJpg(const Dib& d, const std::string& path, int quality, bool color = true) {
        PRO_WriteProfileString("Tintor.JPEG", "quality", std::to_string(quality));
        FMT_SetSaveFormat(jpg_);
        return FMT_Save(path, d, color ? 0x0004 : 0, 0, d.header().biBitCount) == 1;
    }
    Dib loadJpg(const std::string& path) {
        FMT_SetLoadFormat(jpg_);
        Dib d;
        test::loadFile(path, &d);
        return d;
    }
    test::Fixture fx_;
    test::TempDir plugins_, profile_, files_;
    int jpg_ = -1;
};

TEST_F(PluginTest, AddOnLibraryRegistersTheReaderRowOnly) {
    const FormatEntry* e = FMT_Entry(jpg_);
    EXPECT_EQ(e->description, "JPG - JPEG File Interchange Format");
    EXPECT_TRUE(FMT_CanLoad(jpg_));
    EXPECT_TRUE(FMT_CanSave(jpg_));
    ASSERT_TRUE(e->dllPath);
    EXPECT_EQ(fs::path(*e->dllPath).filename(), "djpeg.so");
    EXPECT_EQ(e->loadProc, &FMT_DllLoad);
    EXPECT_EQ(e->saveProc, &FMT_DllSave);
    // The writer half registers no row of its own.
    for (int i = 0; i < FMT_Count(); ++i) {
        const auto p = FMT_GetDllPath(i);
        if (p) {
            EXPECT_NE(fs::path(*p).filename(), "cjpeg.so");
        }
    }
    EXPECT_EQ(FMT_FindByFileName(files_.file("x.jpg")), -1);  // no file: the plugin's check refuses
}

TEST_F(PluginTest, JpegRoundTripsThroughThePlugins) {
    // Quality 90 on a smooth 24-bit picture: at least 38 dB.
    const Dib d = gradientDib(97, 61);
    const std::string path = files_.file("photo.jpg");
    ASSERT_TRUE(saveJpg(d, path, 90));
    EXPECT_EQ(FMT_FindByFileName(path), jpg_);
    // The longer spelling of the extension finds the same row.
    fs::copy_file(path, files_.file("photo.jpeg"));
    EXPECT_EQ(FMT_FindByFileName(files_.file("photo.jpeg")), jpg_);
    Dib back = loadJpg(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.header().biBitCount, 24);
    EXPECT_GE(psnr(test::dibToRgb(d), test::dibToRgb(back)), 38.0);
    EXPECT_TRUE(fx_.ui.shown.empty());
    // The quality comes from the profile: a lower one makes a smaller file.
    const auto big = fs::file_size(path);
    ASSERT_TRUE(saveJpg(d, path, 20));
    EXPECT_LT(fs::file_size(path), big);
}

TEST_F(PluginTest, PaletteAndGrayImages) {
    // A palette image is written as true color; saved without color it is a
    // gray JPEG, read back as 8 bits with a gray table.
    const Dib pal = test::patternDib(40, 30, 8);
    const std::string path = files_.file("p.jpg");
    ASSERT_TRUE(saveJpg(pal, path, 95));
    Dib back = loadJpg(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.header().biBitCount, 24);
    ASSERT_TRUE(saveJpg(pal, path, 95, false));
    back = loadJpg(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.header().biBitCount, 8);
    EXPECT_TRUE(DIB_IsGrayTable(back));
}

TEST_F(PluginTest, JpegReaderKeepsThePixelLimit) {
    const std::string path = files_.file("big.jpg");
    ASSERT_TRUE(saveJpg(gradientDib(1100, 1000), path, 50));
    SET_Set(kSetMaxMegapixels, 1);
    fx_.ui.clear();
    EXPECT_FALSE(loadJpg(path));
    SET_Set(kSetMaxMegapixels, kDefaultMaxMegapixels);
    ASSERT_EQ(fx_.ui.shown.size(), 1u);
    EXPECT_EQ(fx_.ui.shown[0].text, "Image has more pixels than the pixel limit allows, cannot load");
    EXPECT_TRUE(loadJpg(path));
}

TEST_F(PluginTest, EntriesAreFoundWithoutRegardToCase) {
    Module m = Module::open(plugins_.file("djpeg.so"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m.symbol("HM_Fmt_Load"), nullptr);
    EXPECT_NE(m.symbolNoCase("HM_Fmt_Load"), nullptr);
    EXPECT_EQ(m.symbolNoCase("hm_fmt_validate"), m.symbol("HM_FMT_VALIDATE"));
    EXPECT_EQ(m.symbolNoCase("HM_FMT_NOTHING"), nullptr);
}

TEST_F(PluginTest, RemovedPluginFailsQuietly) {
    const std::string path = files_.file("photo.jpg");
    ASSERT_TRUE(saveJpg(gradientDib(16, 16), path, 75));
    fs::remove(plugins_.file("djpeg.so"));
    fx_.ui.clear();
    EXPECT_EQ(loadJpg(path).isNull(), true);
    EXPECT_EQ(FMT_Validate(jpg_, path), 0);
    fs::remove(plugins_.file("cjpeg.so"));
    EXPECT_FALSE(saveJpg(gradientDib(16, 16), files_.file("new.jpg"), 75));
    EXPECT_FALSE(fs::exists(files_.file("new.jpg")));
    EXPECT_TRUE(fx_.ui.shown.empty());
}

TEST_F(PluginTest, PluginsOutsideThePluginFolderAreNotLoaded) {
    // The same plugin, registered from another folder, is never loaded.
    test::TempDir elsewhere;
    fs::copy_file(plugins_.file("djpeg.so"), elsewhere.file("djpeg.so"));
    const std::string path = files_.file("photo.jpg");
    ASSERT_TRUE(saveJpg(gradientDib(16, 16), path, 75));
    const std::string dll = elsewhere.file("djpeg.so");
    const int row = FMT_Register(kKindRaster, "JPX", "JPX", FMT_DllLoad, nullptr, nullptr, nullptr, &dll, 500);
    EXPECT_EQ(FMT_Validate(row, path), 0);
    FMT_SetLoadFormat(row);
    Dib d;
    EXPECT_EQ(FMT_Load(path, &d), 0);
    EXPECT_FALSE(PLG_InPluginDir(dll));
    EXPECT_TRUE(PLG_InPluginDir(plugins_.file("djpeg.so")));
}

TEST(PluginFolder, FoundInsideTheProgramsOwnInstall) {
    // A folder planted beside a flat install (<parent>/lib/huemason) is
    // never the answer; a prefix install's own lib folder is.
    test::TempDir t;
    const fs::path root = t.path();
    for (const char* d : {"flat/lib/huemason", "lib/huemason", "prefix/bin", "prefix/lib/huemason", "build/plugins",
                          "bare", "bin/lib/huemason"})
        fs::create_directories(root / d);
    const std::string r = root.string();
    struct Case {
        std::string exe, dir;
    } cases[] = {
        {r + "/flat/huemason", r + "/flat/lib/huemason"},
        {r + "/prefix/bin/tintor", r + "/prefix/lib/huemason"},
        {r + "/build/huemason", r + "/build/plugins"},
        {r + "/bare/huemason", r + "/bare/plugins"},  // not <root>/lib/huemason
        {r + "/bin/huemason", r + "/bin/lib/huemason"},  // setup's folder named bin: its own copy first
        {"/usr/bin/huemason", "/usr/lib/huemason"},
    };
    for (const Case& c : cases) EXPECT_EQ(MOD_PluginDirFor(c.exe), c.dir) << c.exe;
}

TEST_F(PluginTest, RegistrationSkipsLinksOutOfTheFolderAndReportsLongPaths) {
    // A link in the folder to a plugin elsewhere is never loaded, not even to
    // ask for its record; a link to a plugin inside the folder is.
    test::TempDir elsewhere;
    const std::string planted = elsewhere.file("planted.so"), mark = elsewhere.file("mark");
    fs::copy_file(HM_PLANTED_PLUGIN, planted);
    fs::create_symlink(planted, plugins_.file("aaa.so"));
    fs::create_symlink(plugins_.file("djpeg.so"), plugins_.file("alias.so"));
    ::setenv("HM_PLANTED_MARK", mark.c_str(), 1);
    const int before = FMT_Count();
    ASSERT_TRUE(LIB_BindPath(plugins_.file("opalkit.so"), 1, 0, false));
    ::unsetenv("HM_PLANTED_MARK");
    EXPECT_FALSE(fs::exists(mark));
    int jpegRows = 0;  // djpeg.so and alias.so
    for (int i = before; i < FMT_Count(); ++i) jpegRows += FMT_GetExtension(i) == "JPG";
    EXPECT_EQ(jpegRows, 2);
    EXPECT_TRUE(fx_.ui.shown.empty());

    // A plugin whose full path does not fit the record's 128 bytes is named
    // in a message instead of vanishing.
    fs::path deep = fs::path(files_.path()) / std::string(120, 'd');
    fs::create_directories(deep);
    fs::copy_file(plugins_.file("opalkit.so"), deep / "opalkit.so");
    fs::copy_file(plugins_.file("djpeg.so"), deep / "djpeg.so");
    ::setenv("HUEMASON_PLUGIN_DIR", deep.c_str(), 1);
    ASSERT_TRUE(LIB_BindPath((deep / "opalkit.so").string(), 1, 0, false));
    ASSERT_EQ(fx_.ui.shown.size(), 1u);
    EXPECT_NE(fx_.ui.shown[0].text.find((deep / "djpeg.so").string()), std::string::npos);
    EXPECT_NE(fx_.ui.shown[0].text.find("longer than 127 bytes"), std::string::npos) << fx_.ui.shown[0].text;
}

TEST_F(PluginTest, RecordWithoutSaveGetsTheNoSaveMarker) {
    // A save list offers rows with FMT_CanSave: a plugin that cannot save is
    // not among them, whatever its option bytes say.
    HM_FormatRecord rec{};
    std::strcpy(rec.extension, "XYZ");
    std::strcpy(rec.description, "XYZ - read only");
    const std::string dll = plugins_.file("djpeg.so");
    std::strcpy(rec.dllFile, dll.c_str());
    rec.canLoad = 1;
    rec.canSave = 0;
    std::memset(rec.saveOptions, 1, 6);
    rec.formatId = 77;
    const auto row = MPFRAMEWNDPROC(kMsgRegisterFormat, 0, reinterpret_cast<std::intptr_t>(&rec));
    ASSERT_GE(row, kFmtBuiltinCount);
    EXPECT_TRUE(FMT_CanLoad(int(row)));
    EXPECT_FALSE(FMT_CanSave(int(row)));
    EXPECT_EQ(FMT_Entry(int(row))->saveProc, &FMT_NoSave);
    EXPECT_EQ(FMT_GetFormatId(int(row)), 77u);
    // A record whose text runs past its field is refused.
    std::memset(rec.extension, 'A', 4);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgRegisterFormat, 0, reinterpret_cast<std::intptr_t>(&rec)), 0);
}

// Records which plugin the dispatch was asked to save through.
std::string g_savedThrough;
int recordSave(const std::string& dll, const std::string&, const Dib&, int, int, int) {
    g_savedThrough = dll;
    return 1;
}

TEST(PluginDispatch, DjpegRowsSaveThroughCjpegBesideIt) {
    test::Fixture fx;
    test::TempDir dir;
    DllDispatch d;
    d.save = recordSave;
    FMT_SetDllDispatch(d);
    struct Case {
        const char* file;
        const char* through;
    } cases[] = {
        {"djpeg.so", "cjpeg.so"}, {"DJPEG.SO", "cjpeg.so"}, {"DJpeg.So", "cjpeg.so"},
        {"exefmt.so", "exefmt.so"}, {"mydjpeg.so", "mydjpeg.so"},
    };
    for (const Case& c : cases) {
        const std::string dll = dir.file(c.file);
        test::writeFile(dll, {0});
        const int row = FMT_Register(kKindRaster, "JPG", "x", FMT_DllLoad, FMT_DllSave, nullptr, nullptr, &dll, 1);
        FMT_SetSaveFormat(row);
        g_savedThrough.clear();
        EXPECT_EQ(FMT_Save(dir.file("out.jpg"), test::patternDib(4, 4, 24), 4, 0, 24), 1);
        EXPECT_EQ(g_savedThrough, (fs::canonical(dir.path()) / c.through).string()) << c.file;
    }
    PLG_Install(FRM_Link());
}

TEST_F(PluginTest, DamagedJpegsFailWithOneMessage) {
    const std::string good = files_.file("good.jpg");
    ASSERT_TRUE(saveJpg(gradientDib(64, 64), good, 80));
    const std::vector<std::uint8_t> bytes = test::readFile(good);
    // The frame header's height and width sit after the SOF0 marker.
    std::size_t sof = 0;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);
    std::vector<std::uint8_t> huge = bytes;
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;  // 65535 x 65535
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        MessageId id;
    } cases[] = {
        {"header.jpg", {bytes.begin(), bytes.begin() + 40}, kMsgFmtDamaged},
        {"huge.jpg", huge, kMsgFmtDamaged},
        {"empty.jpg", {}, kMsgFmtCannotRead},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o'}, kMsgFmtBadHeader},
    };
    for (const Case& c : cases) {
        const std::string p = files_.file(c.name);
        test::writeFile(p, c.data);
        fx_.ui.clear();
        EXPECT_TRUE(loadJpg(p).isNull()) << c.name;
        ASSERT_EQ(fx_.ui.shown.size(), 1u) << c.name;
        EXPECT_EQ(fx_.ui.shown[0].text, ERR_MessageText(c.id, {MsgArg(std::string("JPG"))})) << c.name;
    }
    // A file cut inside its scan loads, as libjpeg's own tools read it.
    const std::string cut = files_.file("cut.jpg");
    test::writeFile(cut, {bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3)});
    fx_.ui.clear();
    EXPECT_FALSE(loadJpg(cut).isNull());
}

// A BMP whose pixels are a JPEG stream (compression 4) is read by the JPG
// row's plugin: the same pixels as the JPEG file itself; a damaged stream
// gives the plugin's one message.
TEST_F(PluginTest, BmpHoldingAJpegReadsThroughThePlugin) {
    const std::string jpg = files_.file("inner.jpg");
    ASSERT_TRUE(saveJpg(gradientDib(37, 23), jpg, 85));
    const Dib direct = loadJpg(jpg);
    ASSERT_TRUE(direct);
    auto wrap = [](std::span<const std::uint8_t> stream) {
        ByteWriter w;
        w.u16le(0x4D42);
        w.u32le(std::uint32_t(14 + 40 + stream.size()));
        w.u32le(0);
        w.u32le(14 + 40);
        w.u32le(40);
        w.u32le(37);
        w.u32le(23);
        w.u16le(1);
        w.u16le(0);
        w.u32le(4);
        w.u32le(std::uint32_t(stream.size()));
        w.fill(0, 16);
        w.bytes(stream);
        return w.buffer();
    };
    const std::vector<std::uint8_t> bytes = test::readFile(jpg);
    test::writeFile(files_.file("j.bmp"), wrap(bytes));
    FMT_SetLoadFormat(kFmtBmp);
    fx_.ui.clear();
    Dib d;
    ASSERT_TRUE(test::loadFile(files_.file("j.bmp"), &d)) << fx_.ui.lastText();
    EXPECT_EQ(test::dibToRgb(d), test::dibToRgb(direct));
    EXPECT_TRUE(fx_.ui.shown.empty());
    EXPECT_EQ(test::lastRecord().width, 37);

    test::writeFile(files_.file("cut.bmp"), wrap(std::span<const std::uint8_t>(bytes).first(40)));
    fx_.ui.clear();
    EXPECT_FALSE(test::loadFile(files_.file("cut.bmp"), &d));
    ASSERT_EQ(fx_.ui.shown.size(), 1u);
    EXPECT_EQ(fx_.ui.shown[0].text, ERR_MessageText(kMsgFmtDamaged, {MsgArg(std::string("JPG"))}));
}

TEST_F(PluginTest, CommandLineConvertsThroughThePlugins) {
    const std::string tga = files_.file("photo.tga"), jpg = files_.file("photo.jpg"), bmp = files_.file("b.bmp");
    FMT_SetSaveFormat(kFmtTga);
    ASSERT_EQ(FMT_Save(tga, gradientDib(50, 40), 4, 0, 24), 1);
    const std::vector<std::string> env = {"HUEMASON_PLUGIN_DIR=" + plugins_.path().string()};
    auto r = test::runCli({"convert", tga, jpg}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    r = test::runCli({"convert", jpg, bmp}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    r = test::runCli({"formats"}, env);
    EXPECT_NE(r.out.find("JPG - JPEG File Interchange Format"), std::string::npos);
}

#ifdef HM_HAVE_EXEFMT
TEST_F(PluginTest, ExeFileIsViewerJpegAndTrailer) {
    const int exe = FMT_FindByExtension("EXE");
    ASSERT_GE(exe, kFmtBuiltinCount);
    EXPECT_FALSE(FMT_CanLoad(exe));
    EXPECT_EQ(FMT_GetFormatId(exe), 59u);
    EXPECT_EQ(FMT_SaveOptions(exe, 4), 9);
    EXPECT_EQ(FMT_SaveOptions(exe, 2), 0);
    // Without a window system no dialog can ask: the stored quality is used.
    PRO_WriteProfileString("Tintor.JPEG", "output-quality", "60");
    const Dib d = gradientDib(120, 80);
    const std::string path = files_.file("picture.exe");
    FMT_SetSaveFormat(exe);
    ASSERT_EQ(FMT_Save(path, d, 4, 8, 24), 1);
    // Nothing was chosen, so the profile is left as it was.
    EXPECT_EQ(PRO_GetProfileString("Tintor.JPEG", "quality-override", "unset"), "unset");
    EXPECT_EQ(PRO_GetProfileInt("Tintor.JPEG", "output-quality", -1), 60);
    // The same JPEG as the writer makes at that quality.
    const std::string ref = files_.file("ref.jpg");
    PRO_WriteProfileString("Tintor.JPEG", "quality", "60");
    FMT_SetSaveFormat(jpg_);
    ASSERT_EQ(FMT_Save(ref, d, 4, 0, 24), 1);
    const auto jpeg = test::readFile(ref);
    const auto file = test::readFile(path);
    ASSERT_EQ(file.size(), 56672 + jpeg.size() + 260);
    const auto viewer = test::readFile(HM_EXE_VIEWER);
    ASSERT_LE(viewer.size(), 56672u);
    EXPECT_TRUE(std::equal(viewer.begin(), viewer.end(), file.begin()));
    EXPECT_TRUE(std::all_of(file.begin() + std::ptrdiff_t(viewer.size()), file.begin() + 56672,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), file.begin() + 56672));
    const std::uint8_t* t = file.data() + 56672 + jpeg.size();
    EXPECT_EQ(t[0] | t[1] << 8, 1);  // About, as a fresh load holds it
    EXPECT_EQ(t[2] | t[3] << 8, 1);  // Save As
    EXPECT_EQ(t[4], 0);              // no about text
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // The file shows itself; --info tells what it holds.
    const std::string cmd = "QT_QPA_PLATFORM=offscreen '" + path + "' --info 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("jpeg-bytes: " + std::to_string(jpeg.size())), std::string::npos) << out;
    EXPECT_NE(out.find("size: 120x80"), std::string::npos) << out;
    EXPECT_NE(out.find("about: 1\nsave-as: 1\ntext: \n"), std::string::npos) << out;
}

TEST_F(PluginTest, ExeSaveWithoutJpegWriterFailsAndLeavesNothing) {
    const int exe = FMT_FindByExtension("EXE");
    ASSERT_GE(exe, 0);
    fs::remove(plugins_.file("cjpeg.so"));
    const std::string path = files_.file("picture.exe");
    FMT_SetSaveFormat(exe);
    fx_.ui.clear();
    EXPECT_EQ(FMT_Save(path, gradientDib(8, 8), 4, 8, 24), 0);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(fx_.ui.shown.size(), 1u);
    EXPECT_EQ(fx_.ui.shown[0].text, "Cannot load cjpeg.so");
    EXPECT_EQ(PRO_GetProfileString("Tintor.JPEG", "quality-override", "unset"), "unset");
}

// Without a window a batch asks nothing either: the stored quality serves
// every file and the profile keeps no trace of the run.
TEST_F(PluginTest, ExeBatchWithoutWindowLeavesTheProfileAlone) {
    const int exe = FMT_FindByExtension("EXE");
    ASSERT_GE(exe, 0);
    PRO_WriteProfileString("Tintor.JPEG", "output-quality", "40");
    const auto before = test::readFile(profile_.file("win.ini"));
    BAT_BeginRun();
    FMT_SetSaveFormat(exe);
    ASSERT_EQ(FMT_Save(files_.file("a.exe"), gradientDib(8, 8), 4, 8, 24), 1);
    ASSERT_EQ(FMT_Save(files_.file("b.exe"), gradientDib(8, 8), 4, 8, 24), 1);
    BAT_EndRun();
    EXPECT_EQ(test::readFile(profile_.file("win.ini")), before);
    EXPECT_EQ(test::readFile(files_.file("a.exe")), test::readFile(files_.file("b.exe")));
}

#endif

// Both plugin writers write as the program's own writers do: a pipe in
// place, a link named as the output through to its file, a replaced file
// keeping its mode.
TEST_F(PluginTest, PluginWritersKeepWhatIsAtTheTarget) {
#ifdef HM_HAVE_EXEFMT
    const std::vector<const char*> writers = {"JPG", "EXE"};
#else
    const std::vector<const char*> writers = {"JPG"};
#endif
    for (const char* ext : writers) {
        SCOPED_TRACE(ext);
        const int row = FMT_FindByExtension(ext);
        ASSERT_GE(row, 0);
        const std::string dir = files_.file(ext);
        fs::create_directory(dir);
        auto save = [&](const std::string& path) {
            FMT_SetSaveFormat(row);
            return FMT_Save(path, gradientDib(16, 16), 4, 8, 24);
        };

        const std::string fifo = dir + "/pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(rd, 0);
        std::atomic<bool> saved{false};
        std::vector<std::uint8_t> got;
        std::thread reader([&] {
            std::uint8_t buf[4096];
            for (;;) {
                const ssize_t n = ::read(rd, buf, sizeof buf);
                if (n > 0) got.insert(got.end(), buf, buf + n);
                else if (n == 0 && saved) break;
                else ::usleep(1000);
            }
        });
        EXPECT_EQ(save(fifo), 1);
        saved = true;
        reader.join();
        ::close(rd);
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
        EXPECT_GT(got.size(), 100u);

        const std::string real = dir + "/real", link = dir + "/link";
        test::writeFile(real, {1, 2, 3});
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        ASSERT_EQ(::symlink("real", link.c_str()), 0);
        EXPECT_EQ(save(link), 1);
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file's mode was reset";
        EXPECT_GT(st.st_size, 100);

        const std::string fresh = dir + "/fresh";
        const mode_t mask = ::umask(022);
        EXPECT_EQ(save(fresh), 1);
        ::umask(mask);
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, std::string(ext) == "EXE" ? 0755u : 0644u);
        int leftovers = 0;
        for (const auto& e : fs::directory_iterator(dir)) leftovers += e.path().filename().string()[0] == '.';
        EXPECT_EQ(leftovers, 0);
    }
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

// libjpeg-turbo's own tools call the same library: our files and pixels must
// be theirs exactly.
TEST_F(PluginTest, SameBytesAndPixelsAsLibjpegTools) {
    if (std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") != 0)
        GTEST_SKIP() << "cjpeg/djpeg not installed (libjpeg-turbo-progs)";
    const std::string bmp = files_.file("in.bmp"), ours = files_.file("ours.jpg"), theirs = files_.file("t.jpg");
    const Dib d = gradientDib(131, 77);
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(bmp, d, 4, 0, 24), 1);
    ASSERT_TRUE(saveJpg(d, ours, 75));
    ASSERT_EQ(std::system(("cjpeg -quality 75 -outfile '" + theirs + "' '" + bmp + "'").c_str()), 0);
    EXPECT_EQ(test::readFile(ours), test::readFile(theirs));
    const std::string decoded = files_.file("dec.bmp");
    ASSERT_EQ(std::system(("djpeg -bmp -outfile '" + decoded + "' '" + ours + "'").c_str()), 0);
    FMT_SetLoadFormat(kFmtBmp);
    Dib ref;
    ASSERT_EQ(test::loadFile(decoded, &ref), 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(loadJpg(ours)), test::dibToRgb(ref)), 0);
}

}  // namespace
}  // namespace hm

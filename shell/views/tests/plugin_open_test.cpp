// Opening through a plugin row in the viewer: a JPEG opens in a window; once
// its plugin is gone the open fails with no message and no window.
#include <filesystem>
#include <gtest/gtest.h>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "shell/frame_messages.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

class PluginOpenTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        // The build directory is asked for before HUEMASON_PLUGIN_DIR is pointed at the copies, so
        // the libraries are copied out of it. The test then deletes one from the temporary folder
        // and leaves the built plugins alone.
        const fs::path build = fs::path(MOD_PluginDir());
        for (const char* n : {"opalkit.so", "djpeg.so", "cjpeg.so"})
            fs::copy_file(build / n, plugins_.path() / n);
        ::setenv("HUEMASON_PLUGIN_DIR", plugins_.path().c_str(), 1);
        ::setenv("HUEMASON_PROFILE", files_.file("win.ini").c_str(), 1);
        PRO_Reset();
        PLG_Install(FRM_Link());
        ASSERT_TRUE(LIB_BindPath(plugins_.file("opalkit.so"), 1, 0, false));
    }
    void TearDown() override {
        // The library is unbound while its file still exists: the temporary folders are members
        // and go only after TearDown has returned.
        LIB_Unbind();
        ::unsetenv("HUEMASON_PLUGIN_DIR");
        ::unsetenv("HUEMASON_PROFILE");
        PRO_Reset();
        test::GuiTest::TearDown();
    }
    test::TempDir plugins_, files_;
};

TEST_F(PluginOpenTest, RemovedPluginOpensNoWindow) {
    const int jpg = FMT_FindByExtension("JPG");
    // An index from kFmtBuiltinCount upwards means the row came from a plugin.
    ASSERT_GE(jpg, kFmtBuiltinCount);
    const std::string path = files_.file("photo.jpg");
    FMT_SetSaveFormat(jpg);
    ASSERT_EQ(FMT_Save(path, test::patternDib(32, 24, 24), 4, 0, 24), 1);
    FrameWindow& f = makeFrame();
    ASSERT_NE(f.openPath(QString::fromStdString(path), kFmtAll), nullptr);
    EXPECT_EQ(f.views().size(), 1u);
    fs::remove(plugins_.file("djpeg.so"));
    // Whatever the first open recorded is dropped, so an empty list speaks for the second open
    // alone. The count stays 1 because the first window is still open.
    ui.clear();
    EXPECT_EQ(f.openPath(QString::fromStdString(path), jpg), nullptr);
    EXPECT_EQ(f.views().size(), 1u);
    EXPECT_TRUE(ui.shown.empty());
}

}  // namespace
}  // namespace hm

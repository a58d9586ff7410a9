/*
 * Checks that window messages reach a bound add-on library before the program acts on them. The
 * fixture binds a recording library and looks up its functions to read what it saw, to clear the
 * record and to choose a message it claims as handled. The first test acts on an image window and
 * the frame and compares the recorded messages. The second claims one message at a time and checks
 * that the program's own reaction is missing, then present again once the claim is dropped.
 */
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <dlfcn.h>

#include "addons/addon_library.h"
#include "image/image_record.h"
#include "shell/frame_messages.h"
#include "shell/views/image_view.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

// One recorded message. `image` is 1 for an image window's message and 0 for the frame's; the rest
// are the message's own arguments.
struct Seen {
    int image;
    std::uintptr_t window;
    unsigned message;
    std::uintptr_t wParam;
    std::int32_t lParam;
};

// The frame and its image windows with the recording add-on library bound.
class AddonMessages : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(LIB_BindPath(HM_RECORDING_ADDON, 1, 0, false));
        // RTLD_NOLOAD succeeds only if the library is already loaded, so this is the instance that
        // LIB_BindPath bound, and the lookups below read its records. The handle holds a reference
        // of its own, which TearDown gives back.
        lib_ = dlopen(HM_RECORDING_ADDON, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib_, nullptr);
        take_ = reinterpret_cast<void (*)(int, unsigned, std::int32_t)>(dlsym(lib_, "REC_Take"));
        clear_ = reinterpret_cast<void (*)()>(dlsym(lib_, "REC_Clear"));
        count_ = reinterpret_cast<std::size_t (*)()>(dlsym(lib_, "REC_Count"));
        get_ = reinterpret_cast<int (*)(std::size_t, int*, std::uintptr_t*, unsigned*, std::uintptr_t*, std::int32_t*)>(
            dlsym(lib_, "REC_Get"));
        ASSERT_TRUE(take_ && clear_ && count_ && get_);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, so the pointer may still be null. Dropping both
        // claims first keeps a claimed message from affecting the rest of the teardown.
        if (take_) {
            take_(0, 0, 0);
            take_(1, 0, 0);
        }
        GuiTest::TearDown();
        LIB_Unbind();
        if (lib_) dlclose(lib_);
    }
    std::vector<Seen> seen() const {
        std::vector<Seen> v;
        Seen s{};
        // get_ fills the fields and returns 0 past the last record, which ends the loop.
        for (std::size_t i = 0; get_(i, &s.image, &s.window, &s.message, &s.wParam, &s.lParam); ++i) v.push_back(s);
        return v;
    }
    // Whether the handler saw `message` for `window` (with `wParam` unless -1).
    bool saw(int image, std::uintptr_t window, unsigned message, std::intptr_t wParam = -1) const {
        for (const Seen& s : seen())
            if (s.image == image && s.window == window && s.message == message &&
                (wParam < 0 || s.wParam == std::uintptr_t(wParam)))
                return true;
        return false;
    }
    // The image is large enough to leave the view room to scroll both ways, which the Page Down
    // and scroll bar checks depend on.
    ImageView* bigView(FrameWindow& f) {
        ImageView* v = f.newView();
        IMG_ReplaceDib(v->model(), patternDib(1500, 1000, 24));
        v->fitToImage();
        settle();
        v->setFocus();
        return v;
    }

    void* lib_ = nullptr;
    void (*take_)(int, unsigned, std::int32_t) = nullptr;
    void (*clear_)() = nullptr;
    std::size_t (*count_)() = nullptr;
    int (*get_)(std::size_t, int*, std::uintptr_t*, unsigned*, std::uintptr_t*, std::int32_t*) = nullptr;
};

TEST_F(AddonMessages, TheWindowsMessagesReachTheHandlersFirst) {
    FrameWindow& f = makeFrame();
    ImageView* v = bigView(f);
    // Kept as a number because the last check comes after the window is deleted.
    const std::uintptr_t id = FRM_WindowId(&v->model());
    EXPECT_TRUE(saw(1, id, kWmCreate));
    EXPECT_TRUE(saw(1, id, kWmMdiActivate, 1));
    // Opening the window already recorded messages, and those must not satisfy the checks below.
    clear_();
    QTest::keyClick(v, Qt::Key_PageDown);
    QTest::mouseClick(v->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(7, 9));
    v->viewport()->repaint();
    v->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    f.updatePopup(kPopupFile);
    f.command(kCmdTile);
    f.resize(620, 450);
    settle();
    EXPECT_TRUE(saw(1, id, kWmKeyDown, 0x22)) << "Page Down by its old key code";
    EXPECT_TRUE(saw(1, id, kWmRButtonDown, 2));
    for (const Seen& s : seen())
        if (s.message == kWmRButtonDown) {
            // The position is packed with x in the low 16 bits and y above them: 7 | 9 << 16 is
            // 589831. The check before the loop ensures that there is at least one such message.
            EXPECT_EQ(s.lParam, 7 | 9 << 16);
        }
    EXPECT_TRUE(saw(1, id, kWmPaint));
    EXPECT_TRUE(saw(1, id, kWmHScroll, 3));
    EXPECT_TRUE(saw(1, id, kWmSize));
    EXPECT_TRUE(saw(0, 1, kWmInitMenuPopup, kPopupFile));
    EXPECT_TRUE(saw(0, 1, kWmCommand, kCmdTile));
    EXPECT_TRUE(saw(0, 1, kWmSize));
    EXPECT_FALSE(saw(0, 1, kWmKeyDown)) << "an image window's message is not the frame's";
    // The numbered interface goes through the frame's handler as before.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgVersion, 0, 0), kFrameInterfaceVersion);
    EXPECT_TRUE(saw(0, 1, kMsgVersion));
    clear_();
    v->subWindow()->close();
    settle();
    EXPECT_TRUE(saw(1, id, kWmClose));
    // Closing leaves the subwindow object in place. Its deletion is what must bring the destroy
    // message.
    delete v->subWindow();
    EXPECT_TRUE(saw(1, id, kWmDestroy));
}

// A message the library handles is not acted on: the window does nothing
// else with it. Each case is tried handled, then left to the program.
TEST_F(AddonMessages, AHandledMessageIsLeftToTheLibrary) {
    FrameWindow& f = makeFrame();
    ImageView* v = bigView(f);
    struct Case {
        const char* what;
        int image;
        unsigned message;
        std::function<void()> act;
        std::function<bool()> acted;  // whether the program did its part
    };
    // Shared by the cases: act() stores the state before the step and acted() compares with it, so
    // the two must run as a pair.
    int before = 0;
    const Case cases[] = {
        {"Page Down", 1, kWmKeyDown, [&] { before = v->model().current->scrollY; QTest::keyClick(v, Qt::Key_PageDown); },
         [&] { return v->model().current->scrollY != before; }},
        {"scroll bar page", 1, kWmHScroll,
         [&] {
             before = v->horizontalScrollBar()->value();
             v->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
         },
         [&] { return v->horizontalScrollBar()->value() != before; }},
        {"New", 0, kWmCommand, [&] { before = int(f.views().size()); f.command(kCmdNew); },
         [&] { return int(f.views().size()) != before; }},
        {"File popup", 0, kWmInitMenuPopup,
         [&] {
             // Disabled by hand first, so that finding it enabled afterwards proves the popup was
             // updated.
             f.action(kCmdClose)->setEnabled(false);
             f.updatePopup(kPopupFile);
         },
         [&] { return f.action(kCmdClose)->isEnabled(); }},
    };
    for (const Case& c : cases) {
        for (bool handled : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (handled ? " handled" : " not handled"));
            // Message 0 claims nothing. For Page Down, the first round must leave scrollY as it
            // was and the second must change it.
            take_(c.image, handled ? c.message : 0, 0);
            c.act();
            settle();
            EXPECT_EQ(c.acted(), !handled);
        }
    }
    // Close handled by the library: the image window and the frame stay.
    take_(1, kWmClose, 0);
    // Counted here and not taken as 1, since the unclaimed New above has added a window.
    const std::size_t windows = f.views().size();
    v->subWindow()->close();
    settle();
    EXPECT_EQ(f.views().size(), windows);
    // The image window's claim is dropped first, so it is the frame's own claim that keeps the
    // frame open.
    take_(1, 0, 0);
    take_(0, kWmClose, 0);
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    take_(0, 0, 0);
}

}  // namespace
}  // namespace hm::test

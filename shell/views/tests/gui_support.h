// Shared set-up of the widget tests: a fresh registry and settings, a
// recording UI service, a 640 x 480 display of a chosen depth and a frame.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/registry.h"
#include "platform/display.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "shell/views/frame_window.h"
#include "shell/views/dialogs.h"
#include "shell/views/gui_services.h"

namespace hm::test {

// A recording UI service that also notes the thread each message box came from.
struct ThreadRecordingUi : RecordingUi {
    std::vector<std::thread::id> threads;
    MsgAnswer messageBox(const MessageBox& box) override {
        threads.push_back(std::this_thread::get_id());
        return RecordingUi::messageBox(box);
    }
};

inline std::string sourcePath(const std::string& rel) { return std::string(HM_SOURCE_DIR) + "/" + rel; }

inline void setDisplay(int w, int h, int bits) {
    DisplayCaps c;
    c.width = w;
    c.height = h;
    c.bitsPerPixel = bits;
    DISP_SetCaps(c);
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        FMT_Free();
        FMT_Init();
        SET_ResetDefaults();
        setDisplay(640, 480, 24);
        GUI_SetShiftQuery([this] { return shift; });
        // Modal dialogs are worked by the test's driver; without one they
        // end as cancelled.
        GUI_SetDialogDriver([this](QDialog& d) {
            if (dialogs) dialogs(d);
        });
    }
    void TearDown() override {
        if (frame) {
            // Nothing may ask while the frame goes.
            shift = true;
            frame.reset();
        }
        GUI_SetShiftQuery(nullptr);
        GUI_SetDialogDriver(nullptr);
        UI_SetService(nullptr);
    }
    FrameWindow& makeFrame() {
        frame = std::make_unique<FrameWindow>();
        UI_SetService(&ui);
        frame->resize(600, 440);
        frame->show();
        settle();
        return *frame;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    RecordingUi ui;
    bool shift = false;
    std::function<void(QDialog&)> dialogs;
    std::unique_ptr<FrameWindow> frame;
};

}  // namespace hm::test

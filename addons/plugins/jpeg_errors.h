// libjpeg's error handling for the JPEG plugins: a fatal error jumps back to
// the entry that started the work instead of ending the process, and
// warnings (a truncated scan, for one) are counted, not printed.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace hm::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int warnings = 0;
};

inline void onError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

inline void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0) reinterpret_cast<ErrorManager*>(cinfo->err)->warnings++;
}

inline jpeg_error_mgr* install(ErrorManager& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = onError;
    e.pub.emit_message = onMessage;
    return &e.pub;
}

// String-table messages the plugins report.
enum : int {
    kMsgNoMemory = 8204, kMsgCannotOpenOutput = 8215, kMsgIllegalImage = 8228,
    kMsgFmtCannotWrite = 9473, kMsgFmtDamaged = 9474, kMsgFmtBadHeader = 9476,
    kMsgFmtNoMemory = 9480, kMsgFmtCannotRead = 9489,
};

}  // namespace hm::jpeg

// libjpeg's error handling for the JPEG plugins: a fatal error jumps back to
// the entry that started the work instead of ending the process, and
// warnings (a truncated scan, for one) are counted, not printed.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// The string-table messages the plugins report, by name (kMsg...).
#include "platform/message_ids.h"

namespace hm::jpeg {

// The message ids (hm::kMsg...) by their names here too.
using namespace hm;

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

}  // namespace hm::jpeg

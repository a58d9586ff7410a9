// What the add-on library and the format plugins need of the frame: the one
// procedure their numbered messages go to. The shell implements it; the
// add-on layer holds only this interface, so it never reaches up into the
// application.
#pragma once

#include <cstdint>

namespace hm {

class FrameLink {
public:
    virtual ~FrameLink() = default;
    virtual std::intptr_t message(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace hm

// Small integer ids for objects that cross the add-on and plugin interfaces
// (image windows, DIBs handed out by the frame's message interface). Inside
// the program objects are owned by RAII types; an id only names one, and a
// stale or forged id finds nothing instead of a dangling pointer.
#pragma once

#include <cstdint>

namespace hm {

// Dib: a block the handle table owns (handed out by the frame's interface);
// DibView: the current DIB of an image window, found again at every use.
enum class HandleKind : std::uint8_t { ImageWindow = 1, Dib = 2, DibView = 3 };

// A new id (1 ... 0x7FFF, never reused while live) for `object`; 0 when the
// table is full.
std::uint16_t HDL_Add(HandleKind kind, void* object);
// The object of `id` when it is live and of `kind`, else nullptr.
void* HDL_Get(HandleKind kind, std::uintptr_t id);
// The id of a live object, or 0.
std::uint16_t HDL_Find(HandleKind kind, const void* object);
void HDL_Remove(std::uintptr_t id);
void HDL_Clear();

}  // namespace hm

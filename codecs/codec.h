// The shape every format reader and writer has. A reader is a function of the
// file's bytes and a per-load context: it returns the DIB (or why not) and
// fills the context's load record; anything it must ask or show while it
// works goes through the context. A writer takes the image and the save
// options and writes through OutputFile. Neither shows a message: the
// dispatcher in formats/ reports what they return, naming the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/dib.h"
#include "platform/message.h"
#include "platform/result.h"

namespace hm {

enum : std::int16_t { kLdiTypeRaster = 0, kLdiTypeVector = 1, kLdiTypeCeg = 2, kLdiTypeMetafile = 3 };

// What a load found out about its file (-1: not known), and how far it got.
struct LoadRecord {
    std::string fileName;
    std::int16_t width = -1, height = -1, palette = -1, planes = -1, colors = -1, gray = -1;
    std::int32_t memory = -1;
    std::int16_t compressed = -1, bitsPerPixel = -1, type = -1, version = -1;
    std::optional<std::string> creator;
    Dib cegDib;  // the CEG companion DIB of a CEG load
    std::int32_t records = -1;  // records of a file made of records (drawings), when the reader counts them
    std::int16_t firstStep = 0, lastStep = 0, currentStep = 0;
    bool ready = false;

    // The same facts without the CEG DIB (a record that can be copied).
    LoadRecord facts() const {
        LoadRecord r;
        r.fileName = fileName;
        r.width = width, r.height = height, r.palette = palette, r.planes = planes, r.colors = colors;
        r.gray = gray, r.memory = memory, r.compressed = compressed, r.bitsPerPixel = bitsPerPixel;
        r.type = type, r.version = version, r.creator = creator, r.records = records;
        r.firstStep = firstStep, r.lastStep = lastStep, r.currentStep = currentStep, r.ready = ready;
        return r;
    }
};

// A record field set from a value that may not fit its word.
inline std::int16_t clampWord(std::int64_t v) { return std::int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// A yes/no question a reader asks in the middle of a load.
struct LoadQuestion {
    MessageId text = 0;
    MessageId caption = 0;     // 0: the default caption
    bool exclamation = false;  // else the question icon
};

// Who follows a load: told of every change of its record (a window, a
// progress bar), and asked the reader's questions.
class LoadListener {
public:
    virtual ~LoadListener() = default;
    virtual void opened(const LoadRecord&) {}
    virtual void ready(const LoadRecord&) {}
    virtual void progress(const LoadRecord&) {}
    virtual void closed(const LoadRecord&) {}
    // A long step goes on (the step has not changed): a chance to keep the
    // front end's windows alive.
    virtual void busy(const LoadRecord&) {}
    // True to go on. Without anyone to ask, a load goes on.
    virtual bool ask(const LoadQuestion&) { return true; }
    // Reads a picture that the file holds in another format's coding (a BMP
    // that carries a JPEG) by the reader of the row with that extension; its
    // messages go to `notes`. Only the dispatcher knows the rows: anyone else
    // cannot read it.
    virtual Result<Dib> readEmbedded(const std::string& extension, std::span<const std::uint8_t> bytes,
                                     std::vector<Message>& notes);
};

// What a reader tells the record of its file's kind in one call: each field
// that is not -1 is set (the creator: a text that is not 0 or empty), the
// others are left as they are. The creator is the string of the machine or
// program that makes such files, or the file's own text for it.
struct FileFacts {
    std::int64_t planes = -1, gray = -1, compressed = -1, bits = -1, type = -1, version = -1;
    MessageId creator = 0;
    std::string creatorText = {};
};

// The state of one load, given to the reader.
class LoadContext {
public:
    explicit LoadContext(std::string fileName = {}, LoadListener* listener = nullptr);

    LoadRecord record;
    // Sets the record's planes, gray, compressed, bits, type, version and
    // creator from `f` (see FileFacts).
    void describe(const FileFacts& f);
    // Messages to show once the load is over (warnings, the libraries' notes),
    // in the order they came.
    std::vector<Message> notes;

    void setSteps(int first, int last);
    void progress(int step);
    // Called now and then inside a long step, between two progress steps.
    void busy();
    // The record's size and colors are complete.
    void ready();
    bool ask(const LoadQuestion& q);
    // The picture of another format the file embeds (see LoadListener).
    Result<Dib> readEmbedded(const std::string& extension, std::span<const std::uint8_t> bytes);
    void note(Message m) { notes.push_back(std::move(m)); }
    void warn(MessageId id) { notes.push_back(Message{Message::Kind::Warning, id, {}, {}, false}); }
    // An error shown after the load that goes on regardless.
    void error(MessageId id) { notes.push_back(Message{Message::Kind::Error, id, {}, {}, false}); }

    LoadListener* listener() const { return listener_; }

    // Set by a reader that found the file to be of another reader's kind and
    // read it with that one (the row shown is then that reader's).
    Result<Dib> (*readBy)(std::span<const std::uint8_t>, LoadContext&) = nullptr;

private:
    LoadListener* listener_;
};

// Fills a 40-byte header as DIB_FillHeader does and feeds the record: width,
// height, colors into both its palette and colors fields, biSizeImage as
// memory; then marks the information complete. Readers that build a DIB from
// scratch use it.
void DIB_InitHeader(LoadContext& ctx, DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors);
// The same record for a DIB a decoder made whole (its header already set).
void DIB_InitRecord(LoadContext& ctx, const Dib& dib);
// The most pixels a loaded image may have: the max_megapixels setting
// (values below 1 mean the default).
std::uint64_t LDI_PixelLimit();
// 0 when a width x height image is within the limit, else kMsgTooManyPixels.
// Readers that allocate buffers of their own (or through a library) ask
// before they do.
MessageId LDI_CheckPixels(std::int64_t width, std::int64_t height);
// A reader's failure for a DIB it could not create: its own message, unless
// the pixel limit refused the image.
inline MessageId LDI_CreateFailure(MessageId got, MessageId own) { return got == kMsgTooManyPixels ? got : own; }

// DIB_Create, then the record fed as DIB_InitHeader feeds it. An image past
// the pixel limit fails with kMsgTooManyPixels before anything is allocated.
Result<Dib> DIB_CreateForLoad(LoadContext& ctx, std::int64_t width, std::int64_t height, std::uint16_t bits,
                              std::uint32_t colors);

// How a save is asked for: the image's color flag (nonzero: color), whether
// to compress, its depth class, and the PNG writer's zlib level for this
// save (0 stored to 9 smallest; -1: the profile's).
struct SaveOptions {
    int isColor = 0;
    int compressed = 0;
    int bitDepth = 0;
    int pngLevel = -1;
};

// A failure of a reader shared by several rows, made to name `format` where
// its message names a format (the rows' own names are filled in otherwise).
Failure withFormatName(Failure f, const char* format);

using ReadFn = Result<Dib> (*)(std::span<const std::uint8_t> file, LoadContext& ctx);
using WriteFn = Result<void> (*)(const std::string& path, const Dib& dib, const SaveOptions& options);
// True when the file's first bytes may be read by this reader.
using CheckFn = bool (*)(std::span<const std::uint8_t> file);

}  // namespace hm

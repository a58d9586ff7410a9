/*
 * Turns a message number and its arguments into text and puts that text in a message box. The
 * number selects a template, the formatter fills in its conversions from left to right, and the
 * reporter chooses icon and buttons by severity. Two process-wide atomic flags link this to a
 * batch: while one is set, errors become a question, and a Yes sets the other. Nothing here stops
 * the batch; the flag has to be polled.
 */
#include "platform/errors.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "platform/strings.h"
#include "platform/ui.h"

namespace hm {

namespace {

// Batch workers on several threads read and set these.
std::atomic<int> g_batchCancel{0};
std::atomic<bool> g_batchRunning{false};

// The stored type decides how the value is read and the conversion letter only how it looks, so a
// mismatched template cannot misread an argument: a signed -1 under %x gives ffffffffffffffff. A
// text is returned unchanged under every letter.
std::string renderNumber(const MsgArg& a, char conv) {
    char buf[32];
    if (auto* s = std::get_if<std::int64_t>(&a.v)) {
        if (conv == 'u') std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)*s);
        else if (conv == 'x' || conv == 'X') std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : "%llX", (unsigned long long)*s);
        else if (conv == 'c') { buf[0] = char(*s); buf[1] = 0; }
        else std::snprintf(buf, sizeof buf, "%lld", (long long)*s);
        return buf;
    }
    if (auto* u = std::get_if<std::uint64_t>(&a.v)) {
        if (conv == 'd' || conv == 'i') std::snprintf(buf, sizeof buf, "%lld", (long long)*u);
        else if (conv == 'x' || conv == 'X') std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : "%llX", (unsigned long long)*u);
        else if (conv == 'c') { buf[0] = char(*u); buf[1] = 0; }
        else std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)*u);
        return buf;
    }
    return std::get<std::string>(a.v);
}

}  // namespace

std::string ERR_FormatTemplate(std::string_view t, const std::vector<MsgArg>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') {
            out += t[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < t.size() && t[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // All five flags are accepted, but only '-' and '0' have an effect.
        bool left = false, zero = false;
        while (j < t.size() && (t[j] == '-' || t[j] == '0' || t[j] == '+' || t[j] == ' ' || t[j] == '#')) {
            if (t[j] == '-') left = true;
            if (t[j] == '0') zero = true;
            ++j;
        }
        std::size_t width = 0;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') width = width * 10 + std::size_t(t[j++] - '0');
        while (j < t.size() && (t[j] == 'l' || t[j] == 'h')) ++j;
        // The template ended inside a conversion: its tail is copied as it stands.
        if (j >= t.size()) {
            out.append(t.substr(i));
            break;
        }
        char conv = t[j];
        // An unknown letter is copied through and uses up no argument. A precision ends here too,
        // so "%.2f" comes out unchanged.
        if (std::string_view("sdiuxXc").find(conv) == std::string_view::npos) {
            out.append(t.substr(i, j - i + 1));
            i = j;
            continue;
        }
        std::string piece = next < args.size() ? renderNumber(args[next], conv) : std::string();
        ++next;
        // Limits the padding a template can ask for; longer text is never cut.
        if (width > 64) width = 64;
        if (piece.size() < width) {
            std::size_t pad = width - piece.size();
            // '-' wins over '0', and zeros go after a minus sign: -42 under %05d is padded by 2 to
            // -0042.
            if (left) piece.append(pad, ' ');
            else if (zero && conv != 's') piece.insert(piece[0] == '-' ? 1 : 0, pad, '0');
            else piece.insert(0, pad, ' ');
        }
        out += piece;
        i = j;
    }
    return out;
}

std::string ERR_MessageText(MessageId id, const std::vector<MsgArg>& args) {
    const std::string* templ = STR_Find(id);
    // The arguments are dropped here, as they belong to a template that was not found.
    if (!templ) return ERR_FormatTemplate("Internal error (id = %d)", {MsgArg(int(id))});
    return ERR_FormatTemplate(*templ, args);
}

void ERR_ReportArgs(int type, MessageId id, const std::vector<MsgArg>& args) {
    MessageBox box;
    box.text = ERR_MessageText(id, args);
    box.systemModal = true;
    if (type == kErrWarning) {
        box.caption = "Warning";
        box.icon = MsgIcon::Exclamation;
        box.buttons = MsgButtons::Ok;
        UI_Service().messageBox(box);
        return;
    }
    // Warnings have returned by now, so only errors ask. Answering No leaves an earlier cancel
    // request standing.
    if (g_batchRunning) {
        box.text += "\n\nCancel Batch?";
        box.icon = MsgIcon::Question;
        box.buttons = MsgButtons::YesNo;
        if (UI_Service().messageBox(box) == MsgAnswer::Yes) g_batchCancel = 1;
        return;
    }
    box.icon = MsgIcon::Exclamation;
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

void ERR_ReportMessage(const Message& m) {
    // Notes and messages without a number skip the reporter, so they never ask about the batch.
    if (m.kind == Message::Kind::Note || m.id == 0) {
        MessageBox box;
        box.text = m.id ? ERR_MessageText(m.id, m.args) : m.text;
        box.icon = m.information ? MsgIcon::Information : MsgIcon::None;
        box.buttons = MsgButtons::Ok;
        UI_Service().messageBox(box);
        return;
    }
    ERR_ReportArgs(m.kind == Message::Kind::Warning ? kErrWarning : kErrError, m.id, m.args);
}

int ERR_GetBatchCancel() { return g_batchCancel; }
void ERR_SetBatchCancel(int value) { g_batchCancel = value; }
void ERR_ClearBatchCancel() { g_batchCancel = 0; }
bool ERR_BatchRunning() { return g_batchRunning; }
void ERR_SetBatchRunning(bool running) { g_batchRunning = running; }

void ERR_LowMemoryWarning() {
    MessageBox box;
    // The table's text is shown unformatted.
    const std::string* s = STR_Find(kMsgLowMemory);
    box.text = s ? *s : "Getting low on memory";
    box.caption = "Warning";
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

// False also when the file did not exist; for a symbolic link, the link itself is removed.
bool FILE_Delete(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace hm

/* The boundary between the program and its format plugins: the entries a
 * plugin exports, the registration record, and the services the program
 * exports to plugins (C linkage, resolved when a plugin is loaded). Plugins
 * include only this header; they never link the program's own library.
 *
 * A DIB crosses the boundary as a block from HM_GlobalAlloc holding the
 * packed DIB (40-byte header, color table, bottom-up rows). A plugin that
 * loads allocates the block and hands it over; the program checks it before
 * use and frees it. A plugin that saves is given such a block and must not
 * free or change it. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HM_FMT_CONTRACT_VERSION 1

/* The registration record, 226 bytes, the same layout the frame window reads
 * with its format-registration message. */
#pragma pack(push, 1)
typedef struct HM_FormatRecord {
    char extension[4];      /* at most 3 characters, NUL-terminated */
    char description[80];   /* shown in format lists, NUL-terminated */
    char dllFile[128];      /* full path of the plugin (filled by the add-on library) */
    uint16_t canLoad;       /* little-endian on every platform we build for */
    uint16_t canSave;
    uint8_t saveOptions[6]; /* mono, 16 colors, 256 colors, 16-bit, 24-bit, 32-bit */
    uint32_t formatId;
} HM_FormatRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HM_FormatRecord) == 226, "registration record is 226 bytes");
static_assert(offsetof(HM_FormatRecord, extension) == 0);
static_assert(offsetof(HM_FormatRecord, description) == 4);
static_assert(offsetof(HM_FormatRecord, dllFile) == 84);
static_assert(offsetof(HM_FormatRecord, canLoad) == 212);
static_assert(offsetof(HM_FormatRecord, canSave) == 214);
static_assert(offsetof(HM_FormatRecord, saveOptions) == 216);
static_assert(offsetof(HM_FormatRecord, formatId) == 222);
#endif

/* A plugin may also export its registration record as data, the constant
 * HM_FMT_RECORD (of this contract version; what HM_FMT_INIT fills in): the
 * add-on library then reads it from the plugin's file and registers the
 * plugin without loading it. A record with an empty extension registers
 * nothing, as an init that returns 0. */

/* Entries of a format plugin (looked up without regard to letter case). */
typedef int (*HM_FmtVersionFn)(uint16_t, uint16_t);
typedef int (*HM_FmtInitFn)(uintptr_t addonLibrary, HM_FormatRecord* record);
typedef uintptr_t (*HM_FmtIconFn)(void);
typedef int (*HM_FmtLoadFn)(uintptr_t addonLibrary, const char* path, void** phDib);
typedef int (*HM_FmtSaveFn)(uintptr_t addonLibrary, const char* path, const void* hDib, int isColor, int compressed,
                            int bitDepth);
typedef int (*HM_FmtValidateFn)(uintptr_t addonLibrary, const char* path);

/* Services the program exports. */
void* HM_GlobalAlloc(size_t bytes);      /* zero-filled; NULL when out of memory or too large */
void HM_GlobalFree(void* block);         /* NULL and foreign pointers are ignored */
size_t HM_GlobalSize(const void* block); /* 0 for NULL or a pointer that is not such a block */
/* Sends a numbered message to the frame window's message interface. */
intptr_t HM_FrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
/* The program's plugin folder into buf (NUL-terminated); its length, 0 when it does not fit. */
size_t HM_PluginDir(char* buf, size_t size);
int HM_ProfileInt(const char* section, const char* key, int def);
/* Stores a value in the profile; a NULL value removes the key. */
int HM_ProfileWrite(const char* section, const char* key, const char* value);
/* Reports message `id` of the string table (type 2 error, 3 warning), with
 * `arg` for its first %s (may be NULL). */
void HM_ReportMessage(int type, int id, const char* arg);
/* Shows a plugin's own text in a message box with an OK button. */
void HM_ShowText(const char* text);
int HM_BatchRunning(void);
int HM_BatchRunsCount(void);
/* A plugin tells the program why an operation was abandoned (4: the user cancelled a save). */
void HM_NoteAbandoned(int reason);
/* 0 when a width x height image is within the program's pixel limit, else
 * the message number that refuses it (report it as any other failure). */
int HM_PixelLimit(uint32_t width, uint32_t height);
/* An output file written as the program writes its own: it appears under its
 * name only when complete; a device or pipe is written in place, a link named
 * as the output is written through, a replaced file keeps its mode. `program`
 * makes a new file executable. NULL when it cannot be created. */
void* HM_OutputOpen(const char* path, int program);
/* The file's stream; write errors on it are caught by HM_OutputCommit. */
FILE* HM_OutputStream(void* out);
/* Flushes, closes and moves the file to its name, and frees `out`: 1 when all
 * of it was done, 0 (and nothing left behind) otherwise. */
int HM_OutputCommit(void* out);
/* Removes what was written and frees `out`. */
void HM_OutputDiscard(void* out);

#ifdef __cplusplus
}
#endif

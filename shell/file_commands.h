// The File commands that move images between windows and files: the choice
// of a file to open, Save (to the window's own name and format) and Save As
// (name, format and image type from the file dialog, with the overwrite and
// color-loss questions and the conversion to the type chosen).
#pragma once

#include <functional>
#include <string>

#include "codecs/codec.h"
#include "image/image_record.h"

namespace hm {

// Runs the file dialog for Open ("Select a file to load", the current load
// format's pattern, the file must exist); the chosen full path, or empty
// when cancelled. The dialog makes its format the current load format.
std::string CMD_ChooseOpenPath();

// 0 when the last component of `path` is a name the program accepts; else
// the message to show: 8238 for an extension of more than 3 characters, 8237
// for a name part of more than 12.
int CMD_CheckName(const std::string& path);

// Writes the window's image to its title in its format; 1 on success (undo
// state dropped, Modified cleared). A window without a format it can be
// saved in runs Save As instead.
int CMD_Save(ImageWindow& w);

// How a save's writing runs: given the writing, runs it to its end. The
// viewer runs it on a worker thread while its window stays alive; without a
// runner (and for rows of the add-on interface, whose procedures report as
// they go) it runs on the calling thread. Returns the previous runner.
using SaveRunner = std::function<void(const std::function<void()>& write)>;
SaveRunner CMD_SetSaveRunner(SaveRunner runner);

// Writes `dib` to `path` through row `row` as a save of the File commands
// does: through the save runner, the failure shown on the calling thread
// once the writing has ended. 1 on success.
int CMD_WriteFile(int row, const std::string& path, const Dib& dib, const SaveOptions& options);

// Save As: 1 when the image was saved; 0 when a dialog or question was
// cancelled (the image unchanged) or the save failed (the title restored;
// a conversion made for it stays, Undo can take it back).
int CMD_SaveAs(ImageWindow& w);

}  // namespace hm

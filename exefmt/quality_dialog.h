// The JPEG quality dialog of the picture-program format.
#pragma once

#include <string>

namespace hm::exe {

struct QualityChoice {
    int quality = 100;
    bool saveAs = true;
    bool about = true;
    std::string aboutText;  // at most 255 characters
};

// The value the quality edit stands for: an unsigned number, 0 when the text
// is not one, at most 100. `rewrite` is set when the edit must show the
// clamped value instead of what was typed.
int QUAL_ParseEdit(const std::string& text, bool* rewrite);

// Shows the dialog modally (the check boxes start clear and the text empty,
// the quality at `choice.quality`); on OK stores the user's choice and
// returns 1, on Cancel returns 0. Returns -1 when the program has no window
// system to show it with.
int QUAL_Run(QualityChoice& choice, bool batchRunning);

}  // namespace hm::exe

/*
 * Chooses the message for an audio status code, filling in the path and, for code 4, the watch
 * folder.
 */
#include "audio/AudioMessages.h"

#include <string>

namespace fxx {

String audioStatusMessage(std::int32_t status, String const& path, String const& watchFolder) {
    // The opening shared by codes 3 and 4, ending in a line break so that their own text starts a
    // new line.
    std::string const notThere =
        "External file not found at the previous location:\n<ls=1.0><i>" + path.str() + "</i></ls>\n";
    switch (status) {
    case 1:
        return String(
            "No external media file has been selected.\nPlease use the Select Audio button to choose an external "
            "source.");
    case 2: return String("Please select an audio layer");
    case 3: return String((notThere + "Please reselect the external file.").c_str());
    case 4:
        return String((notThere + "External file not found in the watch folder:\n<ls=1.0><i>" + watchFolder.str() +
                       "</i></ls>\n" +
                       "Please reselect the external file or set the Watch Folder to an alternate search path.")
                          .c_str());
    // Empty text tells the caller there is nothing to draw.
    default: return String();
    }
}

}  // namespace fxx

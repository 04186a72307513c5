/*
 * Supplies the places and the list separator that differ between Windows and the other systems,
 * chosen when the program is built.
 */
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmaro::platform {

const Conventions& conventions() {
#ifdef _WIN32
    static const Conventions windows{
        true,
        "%LOCALAPPDATA%\\velmaro-editor",
        "C:\\re2vada.ini, else\n              %APPDATA%\\velmaro-editor\\re2vada.ini",
        "NUL",
        "C:\\Games\\Velmaro 2\\",
    };
    return windows;
#else
    static const Conventions posix{
        false,
        "$XDG_DATA_HOME/velmaro-editor (else ~/.local/share/velmaro-editor)",
        "~/.config/re2vada.ini",
        "/dev/null",
        "~/games/velmaro2/",
    };
    return posix;
#endif
}

char listSeparator() {
#ifdef _WIN32
    wchar_t separator[8] = {};
    // The count returned includes the closing null, so 2 means a separator of exactly one
    // character; a failure gives 0 and ends at the comma.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, separator, 8) == 2) {
        if (separator[0] == L';' || separator[0] == L'\t') {
            return char(separator[0]);
        }
    }
#endif
    return ',';
}

} // namespace velmaro::platform

#include "platform/platform.h"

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

} // namespace velmaro::platform

// The settings store: the process's one instance.
#include "settings/hensuu.h"

namespace settings {

SettingsStore& hensuu() {
    static SettingsStore store;
    return store;
}

} // namespace settings

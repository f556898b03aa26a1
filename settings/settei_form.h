// The settings dialog 設定: where compressed and extracted files go.
#pragma once

#include <string>

#include "forms/form.h"
#include "settings/hensuu.h"

namespace settings {

// Creates 設定, shows it modally over `owner` and destroys it when it has
// closed. ＯＫ writes abasyo and then kbasyo to the settings file at
// `ini_path` and puts both into `store`; キャンセル and the close box leave
// file and store alone.
void show_settei(forms::Form& owner, SettingsStore& store, const std::wstring& ini_path);

} // namespace settings

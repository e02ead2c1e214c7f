#pragma once

namespace tondra::platform {

// Makes the application's settings file (QSettings of the organisation and application names; it holds
// the recent photo folders) readable by the user alone, as the rest of the application's data is: the
// file is created 0600 and its folder 0700 when missing, and narrowed when an older version left them
// open. QSettings keeps an existing file's mode when it rewrites it, so this holds from then on.
void makeSettingsPrivate();

} // namespace tondra::platform

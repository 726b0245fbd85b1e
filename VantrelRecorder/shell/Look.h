#pragma once

#include <QIcon>

namespace vantrel {

// The recorder's own icon: the installed one of the icon theme, else the copy built in.
QIcon appIcon();

// Pop-up menus and tooltips in the panel's look: its dark ink, light text, the panel's
// font. Call once the application object exists.
void darkLook();

} // namespace vantrel

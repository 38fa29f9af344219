#pragma once
// A modal message dialog over the window, answered through a callback so the
// main loop keeps running while it shows (no gtk_dialog_run).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace ormelvik::shell {

// The buttons the dialog shows: the given labels, or when there are none the
// dialog type's own ("OK" for information; "Oui", "Non" for a question).
std::vector<std::string> DialogButtons(const MessageDialogOptions& options);

// GTK reads "_" in a button label as the mark of its access key: doubled,
// the label shows as written.
std::string MnemonicSafe(const std::string& label);

// Shows the dialog over `parent` and calls `done` once with the label of the
// chosen button; closing the dialog (Escape, the close button) chooses the
// cancel button, or the empty text when there is none. Main thread only.
void ShowMessageDialog(GtkWindow* parent, const MessageDialogOptions& options,
                       std::function<void(std::string)> done);

}  // namespace ormelvik::shell

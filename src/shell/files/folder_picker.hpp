#pragma once
// The page's folder picker. The web view's own chooser opens files only,
// also for an input that asks for a folder ("webkitdirectory"), and the
// chooser request does not say what the input asks for. The page's folder
// input therefore accepts "inode/directory", the type of a folder; for such
// a request the shell shows a chooser of folders and hands the chosen ones
// to the web view, which reads their content into the input's files.
#include <webkit2/webkit2.h>

namespace ormelvik::shell {

void InstallFolderPicker(WebKitWebView* view);

}  // namespace ormelvik::shell

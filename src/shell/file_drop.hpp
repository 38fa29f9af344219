#pragma once
// Files and folders dropped on the window from another program.
//
// The web view hands a page no file of such a drop: its data transfer holds
// the addresses as text only, with no files and no file-system entries. So
// the shell takes the drop itself: it keeps the dropped paths and tells the
// page with a "shell-drop" DOM event on window, whose listener (the drop
// zone) opens its folder picker at once; the shell answers that picker with
// the kept paths, and the web view reads the folders' content into files the
// page streams from disk like any picked file. A page that does not listen
// leaves the paths unused; they are forgotten when the event has run.
#include <webkit2/webkit2.h>

namespace ormelvik::shell {

// Connect before any other "run-file-chooser" handler: a pending drop
// answers the picker it opened.
void InstallFileDrop(WebKitWebView* view);

}  // namespace ormelvik::shell

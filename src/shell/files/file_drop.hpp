#pragma once
// Files and folders dropped on the window from another program, or handed
// to the program by the file manager or on its command line.
//
// The web view hands a page no file of such a drop: its data transfer holds
// the addresses as text only, with no files and no file-system entries. So
// the shell takes the drop itself: it keeps the dropped paths and tells the
// page with a "shell-drop" DOM event on window, whose listener (the drop
// zone) opens its folder picker at once; the shell answers that picker with
// the kept paths, and the web view reads the folders' content into files the
// page streams from disk like any picked file.
//
// When no drop zone takes them (nobody is signed in yet, an upload runs) the
// paths wait, and the page hears how many with a "shell-files-waiting" DOM
// event whose detail is that number; they are offered again when the page
// says a drop zone is shown (DropZoneShown).
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace ormelvik::shell {

// Connect before any other "run-file-chooser" handler: a pending drop
// answers the picker it opened.
void InstallFileDrop(WebKitWebView* view);

// Files and folders for the page, as if dropped on the window. Main thread.
void DropPaths(WebKitWebView* view, std::vector<std::string> paths);

// The page shows a drop zone: the waiting paths, if any, are offered to it.
// Main thread.
void DropZoneShown(WebKitWebView* view);

}  // namespace ormelvik::shell

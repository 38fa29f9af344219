#pragma once
// The page's side of the bridge, as script text the window shell injects and
// evaluates. Kept apart from the GTK code so that what reaches the page's
// script engine can be checked without a display.
//
// Wire form: the page POSTs each call to kBridgeUrl on its own scheme, with
// the JSON array [path, args] as the body, and the shell answers each with
// one text: "r" followed by the JSON of the result, or "e" followed by the
// error's text. The page resolves the call's promise with the parsed result
// or rejects it with the plain error text. The back end's events come down
// one answer of the page scheme that does not end (kEventsUrl). (Requests of
// the page scheme, rather than script messages and scripts run in the page:
// a script message, and a script's value, reaches the window's process as a
// JavaScript value, which starts a JavaScript engine there.)
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormelvik {

// Where the page posts its calls: a path of the page's own origin.
inline constexpr std::string_view kBridgePath = "/bridge";
inline constexpr std::string_view kBridgeUrl = "ormelvik://app/bridge";
// Where the page reads its events: one answer that does not end, a line per
// event (EventLine).
inline constexpr std::string_view kEventsPath = "/events";
inline constexpr std::string_view kEventsUrl = "ormelvik://app/events";
// Runtime operations that the shell itself answers; every other path goes to
// the bound methods.
inline constexpr std::string_view kRuntimeOpenUrl = "runtime.BrowserOpenURL";
inline constexpr std::string_view kRuntimeClipboardSetText = "runtime.ClipboardSetText";
// The page's drop zone is there to take files the shell holds for it.
inline constexpr std::string_view kRuntimeDropZoneShown = "runtime.DropZoneShown";
// The event that carries a text put in the clipboard after ClipboardSetText
// answered false: it waited for the window's focus.
inline constexpr std::string_view kClipboardEvent = "clipboard";

// The script that defines window.backend: one function per bound path
// (window.backend.controller.AuthBindings.Login(...)), and window.backend.runtime
// with EventsOn, EventsOff, BrowserOpenURL, ClipboardSetText and DropZoneShown.
std::string BackendScript(const std::vector<std::string>& paths);

// One event as the page reads it from the event stream (kEventsUrl): the
// JSON array [name, payload] on one line of its own, ending in "\n". `name`
// is any text, `jsonPayload` must be one JSON value. Nothing when the
// payload is not a JSON value, so that no text of the back end ever reaches
// the page as anything but that value.
std::optional<std::string> EventLine(std::string_view name, std::string_view jsonPayload);

// The shell's reply texts (see the wire form above).
std::string ResolveReply(std::string_view json);
std::string RejectReply(std::string_view errorText);

}  // namespace ormelvik

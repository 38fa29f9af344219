#pragma once
// The back end's events to the page (EventLine), down one answer of the
// page scheme that does not end: the page's script asks for kEventsPath as
// its document starts, and each event is written to that answer as a line.
// Not as a script run in the page: a script's value reaches this process as
// a JavaScript value, which starts a JavaScript engine here.
//
// An event sent while no document listens (before the page has asked, or
// between a document and the next) reaches none, as no listener of the page
// would hear it. A document that asks replaces the answer there was. The
// page asks before it makes any call, so every event that a call causes
// finds it listening.
#include <webkit2/webkit2.h>

#include <string>

namespace ormelvik::shell {

// Gives the view its event stream. Main thread.
void InstallPageEvents(WebKitWebView* view);

// Answers a request of the page scheme at kEventsPath: the view's event
// stream, if the request is a GET from our page in a view that has one;
// anything else is refused. Main thread.
void AnswerEventStream(WebKitURISchemeRequest* request);

// Sends one line (EventLine) to the view's page, after those before it.
// Main thread.
void SendPageEvent(WebKitWebView* view, std::string line);

}  // namespace ormelvik::shell

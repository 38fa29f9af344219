#pragma once
// Desktop notifications of the program's window, sent as GNotifications of
// its application, which reach GNOME's notification service and the
// freedesktop one alike. Clicking one brings the window forward. Main
// thread only; nothing without an application registered on a session bus.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace ormelvik::shell {

// "Lien prêt" with the first words of the link's text and a "Copier le
// lien" button, which brings the window forward and puts the link in the
// clipboard; or, with no text, that the upload failed.
void NotifyUploadEnded(GtkWindow* window, const std::optional<std::string>& linkText);

// "Connexion réussie", for a window the compositor did not bring forward
// after the sign-in.
void NotifySignedIn(GtkWindow* window);

// The start of a text, cut after its first words, as a notification shows
// it in one or two lines.
std::string FirstWords(const std::string& text);

}  // namespace ormelvik::shell

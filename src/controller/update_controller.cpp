#include "controller/update_controller.hpp"

#include "core/try.hpp"

namespace ormelvik::controller {

Status UpdateController::CheckForUpdates() {
  const ShellContext& sc = Ctx();
  auto update = updates_->CheckForUpdates(sc.ctx);
  if (!update) {
    if (logger_) logger_->Debug(update.error());
    return std::unexpected(update.error());
  }
  if (!*update) return Ok();
  if (!sc.shell) return Fail("no shell context");

  auto answer = sc.shell->MessageDialog(MessageDialogOptions{
      .type = "question",
      .title = "Mise à jour automatique",
      .message = "Une mise à jour d'Ormel.Vik est disponible. Voulez-vous la télécharger ?",
      .buttons = {"Oui", "Plus tard"},
      .defaultButton = "Oui",
      .cancelButton = "Plus tard",
  });
  ORMELVIK_TRY(answer);
  if (*answer == "Ok" || *answer == "Yes" || *answer == "Oui") sc.shell->OpenUrl((*update)->DownloadURL);
  return Ok();
}

}  // namespace ormelvik::controller

import { createEffect } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLatestUpload } from "../../actions";
import { UnreadableFileError } from "../../backend/client";
import { ErrorPanel } from "../../components/ErrorPanel";
import { ScreenContainer } from "../../components/ScreenContainer";
import { NNBSP } from "../../logic/french";

const QUOTA_HINT = "Veuillez supprimer des liens précédents ou contacter un administrateur pour continuer.";
const UNREADABLE_HINT = `Il a peut-être été déplacé ou supprimé${NNBSP}: retirez-le de la liste pour continuer.`;

export function UploadError() {
  const navigate = useNavigate();
  // The upload that just ended, so that a rejected upload never shows the
  // quota texts of an older answer still in the cache.
  const last = useLatestUpload();
  const answered = () => {
    const record = last();
    return record?.status === "success" ? record.data : undefined;
  };
  const quota = () => (answered()?.error?.status === 413 ? answered()!.error : undefined);
  const unreadable = () => {
    const record = last();
    return record?.status === "error" && record.error instanceof UnreadableFileError ? record.error.file : undefined;
  };
  const title = () => {
    const file = unreadable();
    return file ? `Le fichier «${NNBSP}${file.name}${NNBSP}» ne peut plus être lu.` : quota()?.detail;
  };
  const description = () => (unreadable() ? UNREADABLE_HINT : quota() ? QUOTA_HINT : undefined);

  createEffect(() => {
    const error = answered()?.error;
    if (error) console.error(error);
  });

  return (
    <ScreenContainer>
      <ErrorPanel title={title()} description={description()} onRetry={() => navigate("/upload")} />
    </ScreenContainer>
  );
}

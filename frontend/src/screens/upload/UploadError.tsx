import { createEffect } from "solid-js";
import { useNavigate } from "@solidjs/router";
import { useLatestUpload } from "../../actions";
import { ErrorPanel } from "../../components/ErrorPanel";
import { ScreenContainer } from "../../components/ScreenContainer";

const QUOTA_HINT = "Veuillez supprimer des liens précédents ou contacter un administrateur pour continuer.";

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

  createEffect(() => {
    const error = answered()?.error;
    if (error) console.error(error);
  });

  return (
    <ScreenContainer>
      <ErrorPanel
        title={quota()?.detail}
        description={quota() ? QUOTA_HINT : undefined}
        onRetry={() => navigate("/upload")}
      />
    </ScreenContainer>
  );
}

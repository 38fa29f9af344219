// The page's actions. Their navigation runs off the promise of each run, not
// off the screen that started it: a run goes on to its end after the screen
// has gone (the sign-in leaves for the waiting screen at once). Each run is
// started before that first navigation, while its screen still observes it,
// so the record is released once the screen goes.
import { useNavigate } from "@solidjs/router";
import { useMutation, useMutationState, useQueryClient, type MutationState } from "@tanstack/solid-query";
import { useBackend } from "./context";
import { announce } from "./components/LiveRegion";
import type { SentFiles } from "./backend/client";
import type { User } from "./backend/records";

export interface LoginVariables {
  sId?: string;
  baseUrl?: string;
}

export function useLogin(): (options?: LoginVariables) => void {
  const client = useBackend();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const action = useMutation(() => ({
    mutationKey: ["login"],
    mutationFn: (options: LoginVariables | undefined) => client.login(options),
  }));
  return (options) => {
    const run = action.mutateAsync(options);
    navigate("/auth/loading");
    run.then(
      (user: User | null) => {
        if (!user) {
          navigate("/auth/");
          return;
        }
        cache.setQueryData(["user"], user);
        navigate("/upload");
      },
      (err) => {
        console.warn(err);
        navigate("/auth/error");
      },
    );
  };
}

export function useCancelLogin(): () => void {
  const client = useBackend();
  const navigate = useNavigate();
  const action = useMutation(() => ({ mutationFn: () => client.cancelLogin() }));
  return () => {
    // On success the pending sign-in answers null and leads back to "/auth/".
    action.mutateAsync().catch((err) => {
      console.warn(err);
      navigate("/auth/error");
    });
  };
}

export function useLogout(): () => void {
  const client = useBackend();
  const cache = useQueryClient();
  const action = useMutation(() => ({ mutationFn: () => client.logout() }));
  return () => {
    action.mutateAsync().then(
      () => {
        cache.invalidateQueries({ queryKey: ["user"], refetchType: "all" });
        cache.invalidateQueries({ queryKey: ["user-config"], refetchType: "all" });
      },
      (err) => console.warn(err),
    );
  };
}

export interface UploadVariables {
  files: File[];
  recipientCount: number;
  // Set by the upload action: the transfer's bytes have started.
  started?: () => void;
}

export type UploadRecord = MutationState<SentFiles, unknown, UploadVariables, unknown>;

// The progress screen comes once the upload's first bytes are on their way:
// the screen's slide, drawn by the page's one thread, would otherwise hold
// back the calls that start them. It comes by itself after this long when
// they are slow to start (the last transfer still ending).
const SCREEN_AT_MOST_AFTER_MS = 150;

function routeFor(status: string): string {
  switch (status) {
    case "canceled":
      return "/upload";
    case "success":
      return "/upload/success";
    default:
      // "error", and any status the page does not know: the link was not made.
      return "/upload/error";
  }
}

export function useUpload(): (variables: UploadVariables) => void {
  const client = useBackend();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const action = useMutation(() => ({
    mutationKey: ["upload"],
    mutationFn: (v: UploadVariables) => client.sendFiles(v.files, { recipientCount: v.recipientCount, started: v.started }),
    // The outcome of the last upload stays, however long the upload took and
    // the user looks at it: the success screen with its link, the error
    // screen, the files to send again. A new upload replaces it.
    gcTime: Infinity,
  }));
  return (variables) => {
    const records = cache.getMutationCache();
    // A second click while the drop screen still shows, before the first
    // upload's bytes started, sends nothing more.
    if (records.findAll({ mutationKey: ["upload"], status: "pending" }).length > 0) return;
    for (const old of records.findAll({ mutationKey: ["upload"] })) records.remove(old);
    let shown = false;
    let over = false;
    const showProgress = () => {
      clearTimeout(fallback);
      if (shown || over) return;
      shown = true;
      navigate("/upload/progress");
    };
    const fallback = setTimeout(showProgress, SCREEN_AT_MOST_AFTER_MS);
    const run = action.mutateAsync({ ...variables, started: showProgress });
    // The outcome's screen follows the answer at once.
    const end = (route: string) => {
      over = true;
      clearTimeout(fallback);
      navigate(route);
    };
    run.then(
      (response) => {
        // The screens after a link or an error say what happened; the drop
        // screen a cancel leads back to does not.
        if (response.status === "canceled") announce("Envoi annulé.");
        end(routeFor(response.status));
      },
      (err) => {
        console.error(err);
        end("/upload/error");
      },
    );
  };
}

// The most recently started upload record in the given state, or, without a
// state, the most recent of all; live as the cache changes.
export function useLatestUpload(status?: UploadRecord["status"]): () => UploadRecord | undefined {
  const records = useMutationState(() => ({
    filters: { mutationKey: ["upload"], ...(status ? { status } : {}) },
    select: (m) => m.state as UploadRecord,
  }));
  return () => {
    const list = records();
    return list.length > 0 ? list[list.length - 1] : undefined;
  };
}

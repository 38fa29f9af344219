import { useNavigate } from "@solidjs/router";
import { ErrorPanel } from "../../components/ErrorPanel";
import { ScreenContainer } from "../../components/ScreenContainer";

export function SignInError() {
  const navigate = useNavigate();
  return (
    <ScreenContainer>
      <ErrorPanel onRetry={() => navigate("/auth/")} />
    </ScreenContainer>
  );
}

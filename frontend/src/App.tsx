import type { JSX } from "solid-js";
import { MemoryRouter, Route } from "@solidjs/router";
import type { PageHistory } from "./history";
import { LiveRegion } from "./components/LiveRegion";
import { SlideTransition } from "./components/SlideTransition";
import { Frame } from "./screens/Frame";
import { Connecting } from "./screens/auth/Connecting";
import { AccountTypeAdd, AccountTypeInit } from "./screens/auth/AccountType";
import { AccountList } from "./screens/auth/AccountList";
import { Organization } from "./screens/auth/Organization";
import { Waiting } from "./screens/auth/Waiting";
import { SignInError } from "./screens/auth/SignInError";
import { DropScreen } from "./screens/upload/DropScreen";
import { ProgressScreen } from "./screens/upload/ProgressScreen";
import { UploadError } from "./screens/upload/UploadError";
import { SuccessScreen } from "./screens/upload/SuccessScreen";

// The slide wraps the whole routed view, so that leaving the frame for the
// success screen slides too; the frame slides its own screen area. The live
// region stays while the screens come and go.
function RoutedView(props: { children?: JSX.Element }) {
  return (
    <>
      <SlideTransition>{props.children}</SlideTransition>
      <LiveRegion />
    </>
  );
}

export function App(props: { history: PageHistory }) {
  return (
    <MemoryRouter history={props.history} root={RoutedView}>
      <Route path="/upload/success" component={SuccessScreen} />
      <Route path="/" component={Frame}>
        <Route path="/auth">
          <Route path="/" component={Connecting} />
          <Route path="/init" component={AccountTypeInit} />
          <Route path="/select" component={AccountList} />
          <Route path="/loading" component={Waiting} />
          <Route path="/error" component={SignInError} />
          <Route path="/add" component={AccountTypeAdd} />
          <Route path="/organization" component={Organization} />
        </Route>
        <Route path="/upload">
          <Route path="/" component={DropScreen} />
          <Route path="/progress" component={ProgressScreen} />
          <Route path="/error" component={UploadError} />
        </Route>
      </Route>
    </MemoryRouter>
  );
}

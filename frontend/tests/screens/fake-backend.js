// A scripted stand-in for what the window shell puts on the page. Loaded
// before the page's own script; `window.__scenario` (set just before) says
// how each bound method answers:
//   { resolve: value } | { reject: "text" } | "hold"
// or a list of those, used one per call (the last one repeats). A held call
// waits until the test settles it through `__fake.settle(path, {resolve|reject})`.
(() => {
  const scenario = window.__scenario || {};
  const defaults = {
    "controller.AuthBindings.Login": "hold",
    "controller.AuthBindings.CancelLogin": { resolve: null },
    "controller.AuthBindings.Logout": { resolve: null },
    "controller.AuthBindings.KeyringStatus": { resolve: "kept" },
    "controller.AuthBindings.KeyringSkip": { resolve: null },
    "controller.UploadBindings.Init": { resolve: null },
    "controller.UploadBindings.WriteFileChunk": { resolve: null },
    "controller.UploadBindings.CloseFile": { resolve: null },
    "controller.LinkBindings.LinkCreate": "hold",
    "controller.LinkBindings.Cancel": { resolve: null },
    "controller.UserBindings.UserGet": { resolve: null },
    "controller.UserBindings.UserOpenDashboard": { resolve: null },
    "controller.SessionBindings.SessionList": { resolve: [] },
    "controller.UserConfigBindings.UserConfigGet": {
      resolve: { defaultRemote: { baseUrl: "https://service.test", autoConnect: false }, sessions: [] },
    },
    "controller.UserConfigBindings.UserConfigSet": {
      resolve: { defaultRemote: { baseUrl: "https://service.test", autoConnect: false }, sessions: [] },
    },
    "model.Config.GetOS": { resolve: "linux" },
    "model.Config.GetVersion": { resolve: "0.4.1" },
  };
  const plans = {};
  for (const path of Object.keys(defaults)) {
    const plan = path in scenario ? scenario[path] : defaults[path];
    plans[path] = Array.isArray(plan) ? plan.slice() : [plan];
  }

  const fake = {
    calls: [],
    held: {},
    listeners: {},
    writes: {},
    pendingWrites: 0,
    maxPendingWrites: 0,
    nativeClipboard: [],
    opened: [],
    settle(path, outcome) {
      const waiting = fake.held[path] || [];
      const call = waiting.shift();
      if (!call) throw new Error("no held call of " + path);
      if ("reject" in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
    // Replaces how a method answers from now on.
    plan(path, plan) {
      plans[path] = Array.isArray(plan) ? plan.slice() : [plan];
    },
    heldCount(path) {
      return (fake.held[path] || []).length;
    },
    emit(name, ...data) {
      for (const cb of fake.listeners[name] || []) cb(...data);
    },
    callsOf(path) {
      return fake.calls.filter((c) => c.path === path).map((c) => c.args);
    },
  };

  function answer(path) {
    const plan = plans[path];
    const step = plan.length > 1 ? plan.shift() : plan[0];
    if (step === "hold") {
      return new Promise((resolve, reject) => (fake.held[path] ||= []).push({ resolve, reject }));
    }
    // Settles on a later turn, as a real call across processes does.
    return new Promise((resolve, reject) =>
      setTimeout(() => ("reject" in step ? reject(step.reject) : resolve(structuredClone(step.resolve))), 5),
    );
  }

  function method(path) {
    return (...args) => {
      fake.calls.push({ path, args: JSON.parse(JSON.stringify(args)) });
      // As the back end does: a cancel ends the held link creation.
      if (path === "controller.LinkBindings.Cancel" && fake.heldCount("controller.LinkBindings.LinkCreate") > 0) {
        fake.settle("controller.LinkBindings.LinkCreate", { resolve: { status: "canceled" } });
      }
      if (path === "controller.UploadBindings.WriteFileChunk") {
        const [key, , chunk] = args;
        (fake.writes[key] ||= []).push(chunk);
        fake.pendingWrites++;
        fake.maxPendingWrites = Math.max(fake.maxPendingWrites, fake.pendingWrites);
        return answer(path).finally(() => fake.pendingWrites--);
      }
      return answer(path);
    };
  }

  const tree = { controller: {}, model: {} };
  for (const path of Object.keys(defaults)) {
    const [pkg, object, name] = path.split(".");
    (tree[pkg][object] ||= {})[name] = method(path);
  }
  tree.runtime = {
    EventsOn(name, cb) {
      (fake.listeners[name] ||= []).push(cb);
      return () => {
        fake.listeners[name] = (fake.listeners[name] || []).filter((l) => l !== cb);
      };
    },
    EventsOff(name) {
      delete fake.listeners[name];
    },
    BrowserOpenURL(url) {
      fake.opened.push(url);
    },
    // Counts the drop zones that asked for the files the shell holds.
    DropZoneShown() {
      fake.dropZonesShown = (fake.dropZonesShown || 0) + 1;
    },
    // Answers whether the clipboard took the text; `scenario.clipboard`
    // "refuse" makes it refuse the first one.
    ClipboardSetText(text) {
      fake.nativeClipboard.push(text);
      const refused = scenario.clipboard === "refuse" && fake.nativeClipboard.length === 1;
      return new Promise((resolve) => setTimeout(() => resolve(!refused), 5));
    },
  };

  window.backend = tree;
  window.__fake = fake;
})();

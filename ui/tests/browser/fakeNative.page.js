// Runs in the page before its scripts (kept plain JavaScript so it reaches
// the page exactly as written): the fake native side behind the page API's
// message handler. `setup` is {answers, storage}.
(function installFake(setup) {
  if (setup.storage && !sessionStorage.getItem("fake-stored")) {
    localStorage.clear();
    for (const [k, v] of Object.entries(setup.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("fake-stored", "1");
  }
  const api = () => window.__QUORVEL__;
  const fake = {
    answers: setup.answers,
    calls: [],
    // event name → the page's handler ids listening for it
    listeners: new Map(),
    held: new Map(),
    reply(answer) {
      if (answer && typeof answer === "object" && "reject" in answer) return JSON.stringify({ ok: false, error: answer.reject });
      return JSON.stringify({ ok: true, value: answer === undefined ? null : answer });
    },
    release(cmd, answer) {
      const h = fake.held.get(cmd)?.shift();
      if (h) h.resolve(fake.reply(answer));
      return h !== undefined;
    },
    emit(event, payload) {
      if (!fake.listeners.has(event)) return false;
      api().__receive([[1, event, payload]]);
      return true;
    },
    send(channel, message) {
      api().__receive([[0, channel, message]]);
    },
    // The next answer for a command: {sequence: [...]} answers its entries in
    // turn and then its last one for ever.
    answerFor(cmd) {
      if (!Object.prototype.hasOwnProperty.call(fake.answers, cmd)) return { reject: `Command ${cmd} not found` };
      const entry = fake.answers[cmd];
      if (entry && typeof entry === "object" && Array.isArray(entry.sequence))
        return entry.sequence.length > 1 ? entry.sequence.shift() : entry.sequence[0];
      return entry;
    },
    names: () => fake.calls.map(([c]) => c),
    argsOf: (cmd) => fake.calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
  window.__fake = fake;
  const handler = {
    postMessage(text) {
      const { key, cmd, args } = JSON.parse(text);
      if (key !== "test-key") return Promise.resolve(JSON.stringify({ ok: false, error: "bad key" }));
      fake.calls.push([cmd, args]);
      // a test's look at the page at the moment of a call
      if (typeof fake.onCall === "function") fake.onCall(cmd, args);
      if (cmd === "plugin:event|listen") {
        const ids = fake.listeners.get(args.event) ?? new Set();
        fake.listeners.set(args.event, ids.add(args.handler));
        return Promise.resolve(fake.reply(null));
      }
      if (cmd === "plugin:event|unlisten") {
        const ids = fake.listeners.get(args.event);
        ids?.delete(args.eventId);
        if (ids?.size === 0) fake.listeners.delete(args.event);
        return Promise.resolve(fake.reply(null));
      }
      const answer = fake.answerFor(cmd);
      if (answer && typeof answer === "object" && "hold" in answer)
        return new Promise((resolve) => {
          const list = fake.held.get(cmd) ?? [];
          list.push({ resolve });
          fake.held.set(cmd, list);
        });
      return Promise.resolve(fake.reply(answer));
    },
  };
  window.webkit = { messageHandlers: { quorvel: handler } };
})

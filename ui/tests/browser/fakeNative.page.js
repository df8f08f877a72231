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
    names: () => fake.calls.map(([c]) => c),
    argsOf: (cmd) => fake.calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
  window.__fake = fake;
  const handler = {
    postMessage(text) {
      const { key, cmd, args } = JSON.parse(text);
      if (key !== "test-key") return Promise.resolve(JSON.stringify({ ok: false, error: "bad key" }));
      fake.calls.push([cmd, args]);
      if (cmd === "plugin:event|listen") {
        fake.listeners.set(args.event, args.handler);
        return Promise.resolve(fake.reply(null));
      }
      if (cmd === "plugin:event|unlisten") {
        fake.listeners.delete(args.event);
        return Promise.resolve(fake.reply(null));
      }
      const answer = Object.prototype.hasOwnProperty.call(fake.answers, cmd) ? fake.answers[cmd] : { reject: `Command ${cmd} not found` };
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

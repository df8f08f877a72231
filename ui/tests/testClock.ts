import type { StoreClock } from "../brand/notifications/store.ts";

// A clock the test drives: timers fire only when time is advanced past them.
export class TestClock implements StoreClock {
  time = 0;
  timers: Array<{ at: number; run: () => void; live: boolean }> = [];
  now = () => this.time;
  schedule = (run: () => void, delay: number) => {
    const timer = { at: this.time + delay, run, live: true };
    this.timers.push(timer);
    return () => {
      timer.live = false;
    };
  };
  pending = () => this.timers.filter((t) => t.live).length;
  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const next = this.timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      this.time = next.at;
      next.live = false;
      next.run();
    }
    this.time = end;
  }
}

// What each page run reported, in order, and the steps a test queued for it. A run is named by
// the page's "run" query parameter; a page polls for its steps and posts every entry it sees.
class Run {
  entries = [];
  steps = [];
  waiters = new Set();

  add(entry) {
    this.entries.push(entry);
  }

  queue(step) {
    const index = this.steps.length + 1;
    this.steps.push({ ...step, index });
    for (const wake of this.waiters) wake();
    this.waiters.clear();
    return index;
  }

  // The steps with an index above `after`; waits up to `waitMs` for one to arrive.
  async stepsAfter(after, waitMs) {
    if (this.steps.length <= after) {
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          this.waiters.delete(wake);
          resolve();
        }, waitMs);
        const wake = () => {
          clearTimeout(timer);
          resolve();
        };
        this.waiters.add(wake);
      });
    }
    return this.steps.slice(after);
  }
}

export class Runs {
  #runs = new Map();

  get(id) {
    let run = this.#runs.get(id);
    if (!run) {
      run = new Run();
      this.#runs.set(id, run);
    }
    return run;
  }
}

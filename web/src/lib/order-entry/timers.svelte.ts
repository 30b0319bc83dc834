// Small timed states of the order-entry pieces, each restarted rather than stacked.

/** A button that asks twice: the first press arms it for a while, a second press within that time acts. */
export class ConfirmArm {
  armed = $state(false);
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #ms: number;

  constructor(ms = 3500) {
    this.#ms = ms;
  }

  /** True when this press should act. */
  press(): boolean {
    if (this.armed) {
      this.reset();
      return true;
    }
    this.armed = true;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.armed = false;
    }, this.#ms);
    return false;
  }

  reset(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.armed = false;
  }
}

/** An id shown highlighted for a short while; a new one restarts the time. */
export class Flash<T> {
  value = $state<T | null>(null);
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #ms: number;

  constructor(ms: number) {
    this.#ms = ms;
  }

  show(v: T): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.value = v;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.value = null;
    }, this.#ms);
  }

  stop(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.value = null;
  }
}

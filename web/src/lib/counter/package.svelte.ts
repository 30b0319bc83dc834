// The package order of the counter's checkout: the recipient's fields and the customer found by the phone number,
// whose past orders can be repeated.

import { phoneDigits, type CustomerCard } from "./customer";

const emptyDelivery = () => ({ name: "", phone: "", address: "", note: "" });

export class PackageOrder {
  on = $state(false);
  delivery = $state(emptyDelivery());
  lookup = $state<CustomerCard | null>(null);
  lookupBusy = $state(false);
  #lookedUp: string | null = null;

  clear(): void {
    this.on = false;
    this.delivery = emptyDelivery();
    this.lookup = null;
    this.#lookedUp = null;
  }

  /** Once the phone has ten digits, and not twice for the same; the name found fills an empty recipient name. */
  async lookupPhone(
    find: (phone: string) => Promise<CustomerCard | null>,
  ): Promise<void> {
    const digits = phoneDigits(this.delivery.phone);
    if (digits.length < 10 || this.lookupBusy || digits === this.#lookedUp)
      return;
    this.#lookedUp = digits;
    this.lookupBusy = true;
    try {
      const card = await find(this.delivery.phone);
      this.lookup = card;
      if (card?.name && this.delivery.name.trim() === "")
        this.delivery = { ...this.delivery, name: card.name };
    } catch {
      this.lookup = null;
    } finally {
      this.lookupBusy = false;
    }
  }
}

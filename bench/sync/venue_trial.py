#!/usr/bin/env python3
"""A venue's evening on the real program: the headless build paired with tools/cloud-sim on loopback, a history of
closed bills made through its own commands, then a screen reading pos_list_tables every 100 ms and one till sending
an order every 2 s while the program's own sync passes run beside them. Prints the reads' and the orders' p50/p99/max
in milliseconds, the passes that ran, and the load.

Usage: bench/sync/venue_trial.py HEADLESS CLOUD_SIM [--bills 1500] [--seconds 60]
"""

import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def start(argv, env, shape, timeout=30):
    """Starts a program and waits for the first line matching `shape`; the process and the match."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.match(shape, line)
        if m:
            # Keep draining its output so that it never blocks on a full pipe.
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, m
    proc.kill()
    sys.exit(f"venue_trial: {argv[0]} did not print its address")


class Ipc:
    """One keep-alive connection to the program's IPC, as a screen of the UI holds it."""

    def __init__(self, port, token):
        self.port, self.token, self.conn = port, token, None

    def call(self, name, args=None):
        body = json.dumps(args or {})
        for _ in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request("POST", f"/ipc/invoke/{name}", body,
                                  {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
                res = self.conn.getresponse()
                data = res.read()
                if res.status != 200:
                    raise RuntimeError(f"{name}: status {res.status}")
                return json.loads(data)
            except (http.client.HTTPException, ConnectionError):
                self.conn.close()
                self.conn = None
        raise RuntimeError(f"{name}: no answer")

    def ok(self, name, args=None):
        answer = self.call(name, args)
        if "ok" not in answer:
            raise RuntimeError(f"{name}: {answer}")
        return answer["ok"]


def sent(answer):
    # No printer is set up here: the order is kept and only its ticket is missing.
    return "ok" in answer or answer.get("err", "").startswith("Siparis kaydedildi")


def closed(answer):
    return "ok" in answer or answer.get("err", "").startswith("Adisyon kapatildi")


def wait_for(what, done, seconds=120, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return
        time.sleep(step)
    sys.exit(f"venue_trial: {what} did not happen within {seconds} s")


def percentiles(values):
    v = sorted(values)
    if not v:
        return "no samples"
    at = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]
    return f"n={len(v)} p50 {at(0.5):.1f} p99 {at(0.99):.1f} max {v[-1]:.1f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("headless")
    parser.add_argument("cloud_sim")
    parser.add_argument("--bills", type=int, default=1500)
    parser.add_argument("--seconds", type=int, default=60)
    opts = parser.parse_args()

    home = tempfile.mkdtemp(prefix="tavolin-venue-")
    procs = []
    try:
        sim, m = start([opts.cloud_sim], {"PATH": "/usr/bin:/bin", "CLOUD_SIM_AUTO_APPROVE": "1"},
                       r"tavolin-cloud-sim: (http://127\.0\.0\.1:[0-9]+)\n")
        procs.append(sim)
        cloud = m.group(1)
        os.makedirs(f"{home}/run", mode=0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": f"{home}/.config",
               "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CACHE_HOME": f"{home}/.cache",
               "XDG_RUNTIME_DIR": f"{home}/run", "TAVOLIN_CLOUD_URL": cloud}
        program, m = start([opts.headless], env, r"Tavolin UI: http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{64})\n")
        procs.append(program)
        port, token = int(m.group(1)), m.group(2)
        setup = Ipc(port, token)

        # Pairing, as the wizard does it; the stand-in approves at once.
        setup.ok("pos_device_login_start", {"host": cloud, "deviceName": "Kasa 1"})
        wait_for("pairing", lambda: setup.ok("pos_device_login_poll").get("status") == "done")
        wait_for("the tables and the menu",
                 lambda: setup.ok("pos_sync_now") is not None and len(setup.ok("pos_list_tables")) >= 12
                 and bool(items(setup)))
        tables = [t["id"] for t in setup.ok("pos_list_tables")][:12]
        item = items(setup)[0]
        setup.ok("pos_day_open", {"openingFloat": 0})

        def order(session):
            return {"input": {"session_id": session, "items": [
                {"menu_item_id": item["id"], "name": item["name"], "qty": 1, "unit_price": item["price"]}]}}

        # The history: bills opened, served twice and paid, table after table, through the program's commands.
        t0 = time.monotonic()
        for n in range(opts.bills):
            session = setup.ok("pos_open_session", {"tableId": tables[n % len(tables)], "guestCount": 2})["local_id"]
            for _ in range(2):
                if not sent(setup.call("pos_send_order", order(session))):
                    sys.exit("venue_trial: an order of the history was refused")
            if not closed(setup.call("pos_close_session",
                                     {"sessionId": session, "serviceCharge": 0, "paymentMethod": "nakit"})):
                sys.exit("venue_trial: a bill of the history could not be closed")
            if (n + 1) % 250 == 0:
                print(f"history: {n + 1} bills in {time.monotonic() - t0:.0f} s", flush=True)
        wait_for("the outbox to drain", lambda: setup.ok("pos_sync_now")["pending"] == 0, seconds=600, step=1)
        print(f"history: {opts.bills} bills made and sent in {time.monotonic() - t0:.0f} s", flush=True)

        # The evening: an open bill on every table, then the screen and the till side by side.
        open_bills = [setup.ok("pos_open_session", {"tableId": t, "guestCount": 2})["local_id"] for t in tables]
        syncs_before = setup.ok("pos_sync_state")["last_sync_at"]
        reads, orders, failures = [], [], []
        stop = threading.Event()

        def screen():
            ipc = Ipc(port, token)
            while not stop.is_set():
                a = time.monotonic()
                if "ok" not in ipc.call("pos_list_tables"):
                    failures.append("pos_list_tables")
                reads.append((time.monotonic() - a) * 1000)
                stop.wait(max(0.0, 0.1 - (time.monotonic() - a)))

        def till():
            ipc = Ipc(port, token)
            n = 0
            while not stop.is_set():
                a = time.monotonic()
                if not sent(ipc.call("pos_send_order", order(open_bills[n % len(open_bills)]))):
                    failures.append("pos_send_order")
                orders.append((time.monotonic() - a) * 1000)
                n += 1
                stop.wait(max(0.0, 2.0 - (time.monotonic() - a)))

        passes = []

        def watch():
            ipc = Ipc(port, token)
            last = syncs_before
            while not stop.is_set():
                at = ipc.ok("pos_sync_state")["last_sync_at"]
                if at != last:
                    passes.append(at)
                    last = at
                stop.wait(0.5)

        threads = [threading.Thread(target=f) for f in (screen, till, watch)]
        for t in threads:
            t.start()
        time.sleep(opts.seconds)
        stop.set()
        for t in threads:
            t.join()
        state = setup.ok("pos_sync_state")
        print(f"trial: {opts.seconds} s on {opts.bills} closed bills, cloud {cloud}")
        print(f"reads  (pos_list_tables every 100 ms): {percentiles(reads)}")
        print(f"orders (pos_send_order every 2 s):     {percentiles(orders)}")
        print(f"passes ended during the trial (seen every 0.5 s): {len(passes)}; pending after: {state['pending']},"
              f" online {state['online']}, last error {state['last_error']}")
        print(f"failed calls: {len(failures)}")
        print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
        return 1 if failures else 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(home, ignore_errors=True)


def items(ipc):
    """The menu's items as the order screen offers them: id, name and price."""
    menu = ipc.ok("pos_get_menu")
    found = menu.get("items", []) if isinstance(menu, dict) else []
    return [{"id": i["id"], "name": i["name"], "price": i["price"]} for i in found if i.get("is_available", True)]


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running terminal as a cashier would: mouse and keys through the X server
(xdotool), widgets found by what a screen reader reads (the accessibility bus).

Run by scripts/replay-counter-loop.sh, which starts everything it needs:
    counter_driver.py ROUNDS [--continue]
Signs in as the simulator's admin, opens a till with ¥100, then each round sells 可口可乐 ×2
for cash and, with 伊利纯牛奶 and 可口可乐 in the cart, picks the member 13800000001 and sells
for cash again: every sale is announced by the machine's speech engine."""
import os
import subprocess
import sys
import time

import pyatspi

def log(*a):
    print(time.strftime('%H:%M:%S'), *a, flush=True)

def app():
    d = pyatspi.Registry.getDesktop(0)
    for a in d:
        if a is not None and a.name == 'mall-pos':
            return a
    return None

def walk(node, depth=0):
    try:
        st = node.getState()
        if not st.contains(pyatspi.STATE_SHOWING) and depth > 0:
            return
    except Exception:
        return
    yield node
    if depth > 40:
        return
    try:
        kids = list(node)
    except Exception:
        return
    for c in kids:
        if c is not None:
            yield from walk(c, depth + 1)

def find(role=None, name=None, contains=None, timeout=900, last=False):
    deadline = time.time() + timeout
    while time.time() < deadline:
        a = app()
        if a is not None:
            hits = []
            for n in walk(a):
                try:
                    if role and n.getRoleName() != role:
                        continue
                    if name is not None and n.name != name:
                        continue
                    if contains is not None and contains not in n.name:
                        continue
                    hits.append(n)
                    if not last:
                        return n
                except Exception:
                    continue
            if hits:
                return hits[-1]
        time.sleep(1)
    raise SystemExit(f'not found: role={role} name={name} contains={contains}')

def gone(role=None, name=None, timeout=900):
    deadline = time.time() + timeout
    while time.time() < deadline:
        a = app()
        found = False
        for n in walk(a):
            try:
                if (not role or n.getRoleName() == role) and n.name == name:
                    found = True
                    break
            except Exception:
                pass
        if not found:
            return
        time.sleep(1)
    raise SystemExit(f'still there: {role} {name}')

def xdo(*args):
    subprocess.run(['xdotool', *args], check=True)

def click(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = e.x + e.width // 2, e.y + e.height // 2
    xdo('mousemove', str(x), str(y))
    time.sleep(0.3)
    xdo('click', '1')

def typ(text):
    xdo('type', '--delay', '120', text)

def key(*k):
    for one in k:
        xdo('key', one)
        time.sleep(0.4)

def sign_in_and_open_shift():
    click(find('text', '账号 / 手机号')); typ('admin')
    click(find('password text', '密码')); typ(os.environ.get('MALLPOS_SIM_ADMIN_PASSWORD', 'admin123')); key('Return')
    click(find('push button', '店长'))
    time.sleep(2)
    key('Down'); key('Return')          # the menu's first entry: 交班 / 开班
    find('label', '期初备用金（元）')
    typ('100'); click(find('push button', '开班', last=True))
    time.sleep(3)
    key('Escape')
    gone('label', '期初备用金（元）')

def cash_sale():
    key('F12')
    find('label', '现金收款')
    key('Return')                       # the exact amount
    click(find('push button', '完成'))
    gone('push button', '完成')

def one_round(n):
    log('round', n, 'cash sale of 可口可乐 ×2')
    typ('kkkl'); key('Return'); typ('kkkl'); key('Return')
    find('push button', '结算 ¥7.00')
    cash_sale()
    log('round', n, '伊利纯牛奶 + 可口可乐, member 13800000001')
    typ('ylcnn'); key('Return'); typ('kkkl'); key('Return')
    find('push button', contains='结算 ¥68.50')
    click(find('push button', '选择'))
    time.sleep(2)
    typ('13800000001'); key('Return')
    row = find(contains='张伟', timeout=120)
    click(row)
    find('label', contains='张伟', timeout=120)
    time.sleep(3)
    cash_sale()

if __name__ == '__main__':
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if "--continue" not in sys.argv:
        sign_in_and_open_shift()
    for n in range(1, rounds + 1):
        one_round(n)
    log('done', rounds, 'rounds')

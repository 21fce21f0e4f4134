#!/usr/bin/env python3
"""Reads a Wine prefix's registry files and checks what the Tavrel installer left there.

  check_registry.py installed PREFIX SHORT_X64_PATH SHORT_X86_PATH
      the four classes (the control, both delivery items, the property page) are registered in the
      64-bit view with the installed x64\\Tavrel.ocx and in the 32-bit view with x86\\Tavrel.ocx; the
      ProgIDs lead to the classes; the type library names the view's library; the uninstall entry is
      there.
  check_registry.py clean PREFIX BEFORE_SYSTEM_REG
      the classes tree is exactly as before the installation, and no key or value anywhere in the
      machine's or the user's registry names Tavrel.
The prefix's server must have ended (it writes the files when it stops)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', 'installer'))
from wine_registry import read_reg_file, subtree  # noqa: E402

CLASSES = 'Software\\Classes'
CONTROL = '{9D72CD8E-717F-4AA2-97A8-1D157B423999}'
ITEM = '{F567E0B6-F58A-452A-A770-3B2FFFE71B84}'
NOTIFICATION_ITEM = '{B7F0152D-12B3-4DD7-AB69-27E80A86C97F}'
PROPERTY_PAGE = '{2F63699C-21C9-45CB-BB92-982483251448}'
LIBID = '{E759FA7C-E140-4376-85EB-9CC6D2A781C1}'
PROGIDS = {'Tavrel.EMIClientX': CONTROL, 'Tavrel.EMIRetrieveDeliveryItem': ITEM,
           'Tavrel.EMIRetrieveDeliveryNotificationItem': NOTIFICATION_ITEM}
UNINSTALL = 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel'

failures = []


def fail(text):
    failures.append(text)
    print('FAILED: ' + text)


def lookup(keys, path):
    for k, v in keys.items():
        if k.lower() == path.lower():
            return v
    return None


def check_installed(prefix, short_paths):
    """short_paths: {'x64': ..., 'x86': ...}, the 8.3 forms of the installed libraries' paths as Wine
    gives them (the registration writes server paths in that form when the long one holds a blank)."""
    system = read_reg_file(os.path.join(prefix, 'system.reg'))
    classes = subtree(system, CLASSES)
    for view, node, bits in (('64-bit', '', 'x64'), ('32-bit', 'Wow6432Node\\', 'x86')):
        long_path = 'C:\\Program Files\\Tavrel\\%s\\Tavrel.ocx' % bits
        names = {long_path.lower(), short_paths[bits].lower()}
        if not os.path.isfile(os.path.join(prefix, 'drive_c', 'Program Files', 'Tavrel', bits, 'Tavrel.ocx')):
            fail('%s not installed' % long_path)
        for name, clsid in (('EMIClientX', CONTROL), ('EMIRetrieveDeliveryItem', ITEM),
                            ('EMIRetrieveDeliveryNotificationItem', NOTIFICATION_ITEM),
                            ('the property page', PROPERTY_PAGE)):
            server = lookup(classes, node + 'CLSID\\' + clsid + '\\InprocServer32')
            path = server.get('', ('', ''))[1] if server else ''
            if path.lower() not in names:
                fail('%s view: %s is served by "%s", not by %s' % (view, name, path, long_path))
            else:
                print('%s view: %s -> %s' % (view, name, path))
        for progid, clsid in PROGIDS.items():
            key = lookup(classes, node + progid + '\\Clsid') or lookup(classes, progid + '\\Clsid')
            if not key or key.get('', ('', ''))[1].upper() != clsid:
                fail('%s view: %s does not lead to %s' % (view, progid, clsid))
        # TypeLib\{LIBID}\1.0\<locale>\win32. The TypeLib tree is shared by both views (as on Windows
        # 7 and later): the 32-bit registration, written last, leaves it naming the x86 library, which
        # 64-bit readers load as well (a type library is read as data).
        libpath = ''
        for base in (node, ''):
            libkey = (base + 'TypeLib\\' + LIBID + '\\1.0\\').lower()
            libpath = next((v.get('', ('', ''))[1] for k, v in classes.items()
                            if k.lower().startswith(libkey) and k.lower().endswith('\\win32')), '')
            if libpath:
                break
        allowed = {'C:\\Program Files\\Tavrel\\x86\\Tavrel.ocx'.lower()} | (names if bits == 'x64' else set())
        if libpath.lower() not in allowed:
            fail('%s view: the type library is registered as "%s"' % (view, libpath))
        else:
            print('%s view: type library -> %s' % (view, libpath))
    entry = lookup(system, UNINSTALL)
    if not entry or 'UninstallString' not in entry:
        fail('no uninstall entry')


def names_tavrel(keys):
    hits = []
    for k, values in keys.items():
        if 'tavrel' in k.lower():
            hits.append(k)
            continue
        for n, (_, data) in values.items():
            if 'tavrel' in n.lower() or 'tavrel' in str(data).lower():
                hits.append('%s: %s=%s' % (k, n, data))
    return hits


def check_clean(prefix, before_path):
    system = read_reg_file(os.path.join(prefix, 'system.reg'))
    before = subtree(read_reg_file(before_path), CLASSES)
    after = subtree(system, CLASSES)
    low_before = {k.lower(): v for k, v in before.items()}
    low_after = {k.lower(): v for k, v in after.items()}
    for k in sorted(set(low_after) - set(low_before)):
        fail('key left: %s\\%s' % (CLASSES, k))
    for k in sorted(set(low_before) - set(low_after)):
        fail('key removed that was there before: %s\\%s' % (CLASSES, k))
    for k in sorted(set(low_before) & set(low_after)):
        if low_before[k] != low_after[k]:
            fail('values of %s\\%s differ: %s before, %s after' % (CLASSES, k, low_before[k], low_after[k]))
    for name in ('system.reg', 'user.reg'):
        for hit in names_tavrel(read_reg_file(os.path.join(prefix, name))):
            fail('%s still names Tavrel: %s' % (name, hit))


def main():
    mode, prefix = sys.argv[1], sys.argv[2]
    if mode == 'installed':
        check_installed(prefix, {'x64': sys.argv[3], 'x86': sys.argv[4]})
    elif mode == 'clean':
        check_clean(prefix, sys.argv[3])
    else:
        sys.exit('unknown mode ' + mode)
    if failures:
        sys.exit(1)
    print('registry: %s as expected' % mode)


if __name__ == '__main__':
    main()

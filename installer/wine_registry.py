"""Reads the registry files of a Wine prefix (system.reg: HKEY_LOCAL_MACHINE) into
{key path: {value name: (type, data)}}; key paths as Wine stores them ("Software\\Classes\\CLSID\\{...}"),
the default value under the name "". Only the value types the COM registration writes are decoded
(strings and dwords); any other is kept as its raw text. The prefix's server must have ended first,
since it writes these files when it stops."""

import re

_KEY = re.compile(r'^\[(.*)\](?: \d+)?$')


def _unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            n = text[i + 1]
            if n == 'x':  # \xHHHH: a UTF-16 code unit
                m = re.match(r'[0-9a-fA-F]{1,4}', text[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({'n': '\n', 'r': '\r', 't': '\t', '0': '\0'}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def _split_quoted(line):
    """'"name"=rest' -> (name, rest); '@=rest' -> ('', rest)."""
    if line.startswith('@='):
        return '', line[2:]
    assert line.startswith('"'), line
    i = 1
    while line[i] != '"':
        i += 2 if line[i] == '\\' else 1
    return _unescape(line[1:i]), line[i + 2:]


def read_reg_file(path):
    keys = {}
    current = None
    pending = ''
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for raw in f:
            line = pending + raw.rstrip('\n')
            pending = ''
            if line.endswith('\\') and current is not None and not line.startswith('['):
                pending = line[:-1]  # a hex value continued on the next line
                continue
            m = _KEY.match(line)
            if m:
                current = _unescape(m.group(1))
                keys.setdefault(current, {})
                continue
            if current is None or not line or line.startswith('#') or line.startswith(';'):
                continue
            if line.startswith('@=') or line.startswith('"'):
                name, rest = _split_quoted(line)
                if rest.startswith('"') and rest.endswith('"'):
                    keys[current][name] = ('sz', _unescape(rest[1:-1]))
                elif rest.startswith('dword:'):
                    keys[current][name] = ('dword', int(rest[6:], 16))
                elif rest.startswith('str(2):"'):
                    keys[current][name] = ('expand_sz', _unescape(rest[8:-1]))
                else:
                    keys[current][name] = ('raw', rest)
    return keys


def subtree(keys, prefix):
    """The keys at and below prefix (case-insensitive), with paths relative to it."""
    p = prefix.lower()
    out = {}
    for k, v in keys.items():
        kl = k.lower()
        if kl == p:
            out[''] = v
        elif kl.startswith(p + '\\'):
            out[k[len(prefix) + 1:]] = v
    return out

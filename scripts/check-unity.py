#!/usr/bin/env python3
"""Checks the units of the unity builds for names that two of their sources both define.

The test programs and the sanitizer builds compile their sources several to a unit (CMake's
unity build, CMakeLists.txt's kivo_unity). Within a unit, a name that one source defines at file
scope, in an unnamed namespace too, is seen by the sources after it. Two sources that both define
a name in one namespace then fail to compile, or, worse, one of them quietly calls the other's
helper where the overloads differ. This lists every such pair, for every unit that CMake wrote
into the build folder, and fails when there is one.

What counts: a function, type, alias or constant defined at namespace scope where both namespaces
are the same (an unnamed namespace is its enclosing one), or one encloses the other; a function
only when one of the two is local to its file (in an unnamed namespace, or static): functions of
a header's interface see each other in any build. Also a macro that a source defines and does not
undefine, where a source after it in the unit names it.

Usage: check-unity.py BUILD_DIR [SOURCE_DIR]
"""
import glob
import hashlib
import os
import re
import sys

KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'decltype', 'alignof', 'noexcept', 'operator',
    'static_assert', 'throw', 'new', 'delete', 'catch', 'requires', 'main',
}
TOKEN = re.compile(r'[A-Za-z_]\w*|::|\S')


def strip(text):
    """The text with comments, literals and preprocessor lines blanked, and the macros defined."""
    out = []
    macros = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in ' \t':
            out.append(c)
            i += 1
            continue
        if at_line_start and c == '#':
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                if k > 0 and text[k - 1] == '\\':
                    j = k + 1
                    continue
                break
            line = text[i:k]
            m = re.match(r'#\s*define\s+(\w+)', line)
            if m:
                macros.append(m.group(1))
            m = re.match(r'#\s*undef\s+(\w+)', line)
            if m and m.group(1) in macros:
                macros.remove(m.group(1))
            out.append(' ')
            i = k
            continue
        at_line_start = c == '\n'
        if text.startswith('//', i):
            k = text.find('\n', i)
            i = n if k < 0 else k
            continue
        if text.startswith('/*', i):
            k = text.find('*/', i + 2)
            i = n if k < 0 else k + 2
            out.append(' ')
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            end = text.find(')' + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append(' 0 ')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(' 0 ')
            continue
        out.append(c)
        i += 1
    return ''.join(out), macros


def definitions(path):
    """(name, namespace path, kind, local) for what the source defines at namespace scope."""
    text, macros = strip(open(path, encoding='utf-8', errors='replace').read())
    tokens = TOKEN.findall(text)
    found = []
    scopes = []  # each: ('ns', name or None) or ('other',)
    statement = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        at_namespace_scope = all(s[0] == 'ns' for s in scopes)
        if t == '{':
            if at_namespace_scope and statement[:1] == ['namespace']:
                names = [x for x in statement[1:] if x not in ('::', 'inline')]
                for name in names or [None]:
                    scopes.append(('ns', name, len(names) or 1))
                statement = []
            elif at_namespace_scope and statement[:1] == ['extern'] and len(statement) <= 2:
                scopes.append(('ns', '', 1))
                statement = []
            else:
                if at_namespace_scope:
                    found.extend(declared(statement, scopes, opens_body=True))
                scopes.append(('other',))
                statement = []
            i += 1
            continue
        if t == '}':
            if scopes:
                top = scopes.pop()
                if top[0] == 'ns':
                    for _ in range(top[2] - 1):
                        scopes.pop()
            statement = []
            i += 1
            continue
        if not at_namespace_scope:
            i += 1
            continue
        if t == ';':
            found.extend(declared(statement, scopes, opens_body=False))
            statement = []
        else:
            statement.append(t)
        i += 1
    for m in macros:
        found.append((m, (), 'macro', True))
    return found, set(t for t in tokens if t[:1].isalpha() or t[:1] == '_')


def declared(statement, scopes, opens_body):
    path = tuple(s[1] for s in scopes if s[0] == 'ns' and s[1])
    local = any(s[0] == 'ns' and s[1] is None for s in scopes)
    st = list(statement)
    while st and st[0] == 'template':  # skip the parameter lists of templates
        depth, j = 0, 1
        while j < len(st):
            if st[j] == '<':
                depth += 1
            elif st[j] == '>':
                depth -= 1
                if depth == 0:
                    break
            j += 1
        st = st[j + 1:]
    if not st:
        return []
    if st[0] in ('static', 'inline', 'constexpr', 'const', 'extern'):
        local = local or st[0] == 'static'
    # An alias is told by what it names: two sources that give one name to one thing agree.
    if st[0] == 'using':
        if len(st) >= 3 and st[2] == '=':
            return [(st[1], path, 'alias ' + ' '.join(st[3:]).replace('::', ''), True)]
        if len(st) >= 2 and st[1] == 'namespace':
            return []
        names = [x for x in st[1:] if re.match(r'\w', x)]
        return [(names[-1], path, 'alias ' + ' '.join(names), True)] if names else []
    if st[0] == 'namespace' and len(st) >= 3 and st[2] == '=':
        return [(st[1], path, 'alias ' + ' '.join(st[3:]).replace('::', ''), True)]
    for k, x in enumerate(st):
        if x in ('struct', 'class', 'union', 'enum'):
            rest = [y for y in st[k + 1:] if y not in ('class', 'struct', 'final')]
            if rest and re.match(r'[A-Za-z_]', rest[0]) and (opens_body or (len(rest) > 1)):
                if len(rest) > 1 and rest[1] == '::':
                    return []  # a class's member, defined outside it
                if len(rest) > 1 and rest[1] == '(':
                    break  # a function returning a struct type
                return [(rest[0], path, 'type', True)]
            return []
        if x in ('(', '=', '[', '<'):
            break
    depth = 0
    for k, x in enumerate(st):
        if x == '<':
            depth += 1
        elif x == '>':
            depth = max(0, depth - 1)
        elif depth == 0 and x == '(':
            name = st[k - 1] if k else ''
            if not re.match(r'[A-Za-z_]\w*$', name) or name in KEYWORDS or name.isupper():
                return []
            if k >= 2 and st[k - 2] in ('::', 'operator', '~'):
                return []  # a member defined outside its class, or an operator
            if not opens_body and 'typedef' not in st and k + 1 < len(st):
                # A declaration, or a variable made with parentheses: only a definition counts.
                if 'constexpr' not in st and 'const' not in st:
                    return []
                return [(name, path, 'constant', True)]
            return [(name, path, 'function', local)]
        elif depth == 0 and x in ('=', '['):
            name = st[k - 1] if k else ''
            if re.match(r'[A-Za-z_]\w*$', name) and name not in KEYWORDS:
                return [(name, path, 'constant', True)]
            return []
    if opens_body and len(st) >= 2 and re.match(r'[A-Za-z_]\w*$', st[-1]):
        return [(st[-1], path, 'constant', True)]  # a variable with a braced initialiser
    return []


def visible(a, b):
    return a[:len(b)] == b or b[:len(a)] == a


def clashes(files, root):
    out = []
    seen = {}
    macros = []  # (name, source) of the macros that reach the sources after theirs
    for f in files:
        found, identifiers = definitions(f)
        for name, g in macros:
            if name in identifiers:
                out.append((name, os.path.relpath(g, root), os.path.relpath(f, root)))
        macros.extend((name, f) for name, _, kind, _ in found if kind == 'macro')
        for name, path, kind, local in found:
            for g, gpath, gkind, glocal in seen.get(name, []):
                if g == f or not visible(path, gpath):
                    continue
                if kind.startswith('alias ') and kind == gkind:
                    continue
                if name == 'PrintTo' and kind == gkind == 'function':
                    continue  # the test framework's printers, one overload a type by design
                if kind == 'macro' or gkind == 'macro':
                    continue  # a macro counts where it is used, above
                if kind == 'function' and gkind == 'function' and not (local or glocal):
                    continue
                out.append((name, os.path.relpath(g, root), os.path.relpath(f, root)))
            seen.setdefault(name, []).append((f, path, kind, local))
    return sorted(set(out))


def units(build):
    return sorted(glob.glob(os.path.join(build, 'CMakeFiles', '*', 'Unity', '*.cxx')))


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    listed = [(unit, re.findall(r'#include "([^"]+)"', open(unit).read())) for unit in units(build)]
    # A check that passed on the same units and sources is not made again: `make check` with no
    # change stays quick.
    state = hashlib.sha256()
    for unit, files in listed:
        state.update(unit.encode())
        for f in files:
            st = os.stat(f)
            state.update(f'{f} {st.st_size} {st.st_mtime_ns} {st.st_ino}\n'.encode())
    state.update(open(os.path.abspath(__file__), 'rb').read())
    passed = os.path.join(build, '.unity-check-passed')
    if os.path.exists(passed) and open(passed).read() == state.hexdigest():
        return 0
    bad = 0
    for unit, files in listed:
        for name, first, second in clashes(files, root):
            print(f'{os.path.relpath(unit, build)}: "{name}" is defined by {first} and {second}')
            bad += 1
    if not bad:
        with open(passed, 'w') as f:
            f.write(state.hexdigest())
    if bad:
        print(f'check-unity: {bad} name(s) defined twice in one unit; give one of each a name of its own, '
              'or add a source to the list of those compiled alone (CMakeLists.txt)', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

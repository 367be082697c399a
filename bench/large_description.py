"""Writes a description shaped like a large public REST API's, for bench/added_descriptions.sh.

About 13 MB of JSON indented by two blanks: 1,200 operations over 700 paths that share parameters
and component schemas through references, long descriptions, response examples (which the reader
skips) and one document-level extension member of about 600 KB. The same document is written as
block YAML, and as block YAML whose shared path parameter is written once and repeated through
aliases.

    python3 large_description.py OUT.json OUT.yaml OUT-anchored.yaml
"""
import json
import random
import sys

random.seed(7)
WORDS = ("the repository user organization team issue pull request commit branch tag release "
         "workflow run job artifact secret variable environment deployment status check label "
         "milestone comment review project column card hook event key token").split()


def text(n):
    return " ".join(random.choice(WORDS) for _ in range(n)).capitalize() + "."


def schemas():
    out = {}
    for i in range(900):
        props = {}
        for p in range(14):
            kind = p % 5
            if kind == 0:
                props[f"field_{p}"] = {"type": "integer", "description": text(10), "example": p}
            elif kind == 1:
                props[f"field_{p}"] = {"type": "string", "format": "uri", "description": text(12),
                                       "example": f"https://api.example.test/things/{p}"}
            elif kind == 2:
                props[f"field_{p}"] = {"type": "boolean", "description": text(8)}
            elif kind == 3:
                props[f"field_{p}"] = ({"$ref": f"#/components/schemas/thing-{(i * 7 + p) % 900}"} if i % 3
                                       else {"type": "string", "nullable": True})
            else:
                props[f"field_{p}"] = {"type": "array", "description": text(6),
                                       "items": {"type": "string", "enum": ["read", "write", "admin"]}}
        out[f"thing-{i}"] = {"title": f"Thing {i}", "description": text(40), "type": "object",
                             "properties": props, "required": ["field_0", "field_1"]}
    return out


def paths():
    out, ops, i = {}, 0, 0
    common = [{"$ref": "#/components/parameters/owner"}, {"$ref": "#/components/parameters/repo"}]
    while ops < 1200:
        base, t = f"/repos/{{owner}}/{{repo}}/resource{i}", i % 900
        ok = {"description": "Response", "content": {"application/json": {
            "schema": {"$ref": f"#/components/schemas/thing-{t}"},
            "examples": {"default": {"$ref": f"#/components/examples/thing-{t}"}}}}}
        listing = {"description": "Response", "content": {"application/json": {
            "schema": {"type": "array", "items": {"$ref": f"#/components/schemas/thing-{t}"}}}}}
        body = {"required": True, "content": {"application/json": {"schema": {
            "type": "object", "required": ["field_1"],
            "properties": {f"field_{p}": {"type": "string", "description": text(15)} for p in range(6)}}}}}
        out[base] = {
            "get": {"summary": text(5), "description": text(80), "operationId": f"resource{i}/list",
                    "parameters": common + [{"$ref": "#/components/parameters/per-page"},
                                            {"$ref": "#/components/parameters/page"}],
                    "responses": {"200": listing}},
            "post": {"summary": text(5), "description": text(80), "operationId": f"resource{i}/create",
                     "parameters": common, "requestBody": body, "responses": {"201": ok}}}
        ops += 2
        if ops < 1200 and i % 3 != 2:
            item = {"name": "id", "in": "path", "required": True, "schema": {"type": "integer"}}
            out[base + "/{id}"] = {
                "get": {"summary": text(5), "description": text(80), "parameters": common + [item],
                        "responses": {"200": ok}},
                "patch": {"summary": text(5), "description": text(80), "parameters": common + [item],
                          "requestBody": body, "responses": {"200": ok}},
                "delete": {"summary": text(5), "description": text(40), "parameters": common + [item],
                           "responses": {"204": {"description": "Response"}}}}
            ops += 3
        i += 1
    return out


def document():
    parameters = {
        "per-page": {"name": "per_page", "in": "query", "description": text(30),
                     "schema": {"type": "integer", "default": 30}},
        "page": {"name": "page", "in": "query", "description": text(20), "schema": {"type": "integer", "default": 1}},
        "owner": {"name": "owner", "in": "path", "required": True, "description": text(15),
                  "schema": {"type": "string"}},
        "repo": {"name": "repo", "in": "path", "required": True, "description": text(15),
                 "schema": {"type": "string"}},
    }
    components = {"schemas": schemas(),
                  "examples": {f"thing-{i}": {"value": {f"field_{p}": text(60) for p in range(14)}}
                               for i in range(900)},
                  "parameters": parameters}
    hooks = {f"hook-{h}": {"post": {"summary": text(8), "description": text(60),
                                    "requestBody": {"content": {"application/json": {
                                        "schema": {"$ref": f"#/components/schemas/thing-{h % 900}"}}}},
                                    "responses": {"200": {"description": "ok"}}}}
             for h in range(880)}
    return {"openapi": "3.0.3", "info": {"title": "Large", "version": "1.1.4"},
            "servers": [{"url": "https://api.example.test"}], "x-webhooks": hooks, "paths": paths(),
            "components": components}


def emit(v, indent, out):
    pad = "  " * indent
    if isinstance(v, dict):
        for k, x in v.items():
            key = json.dumps(k)
            if isinstance(x, (dict, list)) and x:
                out.append(f"{pad}{key}:\n")
                emit(x, indent + 1, out)
            else:
                out.append(f"{pad}{key}: {json.dumps(x)}\n")
    else:
        for x in v:
            if isinstance(x, dict) and x:
                sub = []
                emit(x, indent + 1, sub)
                sub[0] = pad + "- " + sub[0][len(pad) + 2:]
                out.extend(sub)
            else:
                out.append(f"{pad}- {json.dumps(x)}\n")


def main():
    doc = document()
    with open(sys.argv[1], "w") as f:
        json.dump(doc, f, indent=2)
    out = []
    emit(doc, 0, out)
    block = "".join(out)
    with open(sys.argv[2], "w") as f:
        f.write(block)
    # The owner parameter's reference, written once with an anchor and repeated through aliases.
    owner = '- "$ref": "#/components/parameters/owner"\n'
    first = block.index(owner)
    anchored = (block[:first] + '- &owner {"$ref": "#/components/parameters/owner"}\n' +
                block[first + len(owner):].replace(owner, "- *owner\n"))
    with open(sys.argv[3], "w") as f:
        f.write(anchored)


if __name__ == "__main__":
    main()

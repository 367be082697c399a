"""Writes a description whose request bodies all recur, for bench/added_descriptions.sh.

The component schemas come in groups; each names itself and every other schema of its group, and
each is the body of one operation. Every way down a group that repeats no schema is a flag of
that body, so the flags grow far faster than the text: about 1.6 MB of JSON with the defaults.
What adding it costs should stay in proportion to its size (past the bound the description is
refused, naming it).

    python3 recursive_description.py OUT.json [SCHEMAS [GROUP]]
"""
import json
import sys


def document(count, group):
    schemas, paths = {}, {}
    for i in range(count):
        first = i // group * group
        props = {f"field_{p}": {"type": "string", "description": f"Field {p} of node {i}."} for p in range(3)}
        props["self"] = {"$ref": f"#/components/schemas/node-{i}"}
        for j in range(first, min(first + group, count)):
            if j != i:
                props[f"to{j - first}"] = {"$ref": f"#/components/schemas/node-{j}"}
        schemas[f"node-{i}"] = {"type": "object", "description": f"Node {i}.", "properties": props}
        body = {"content": {"application/json": {"schema": {"$ref": f"#/components/schemas/node-{i}"}}}}
        paths[f"/nodes{i}"] = {"post": {"operationId": f"nodes{i}/create", "requestBody": body,
                                        "responses": {"201": {"description": "ok"}}}}
    return {"openapi": "3.0.0", "info": {"title": "Recursive", "version": "1"}, "paths": paths,
            "components": {"schemas": schemas}}


if __name__ == "__main__":
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1700
    group = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    json.dump(document(count, group), open(sys.argv[1], "w"), indent=1)

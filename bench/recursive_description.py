"""Writes a description whose request bodies all recur, for bench/added_descriptions.sh.

Every component schema refers to itself and to two others, so the body of each operation reaches
every schema of the document and comes back to the one it began with. About 1.6 MB of JSON with
the defaults; what adding and reading it cost should grow with its size and no faster.

    python3 recursive_description.py OUT.json [SCHEMAS]
"""
import json
import sys


def document(count):
    schemas, paths = {}, {}
    for i in range(count):
        props = {f"field_{p}": {"type": "string", "description": f"Field {p} of node {i}."} for p in range(6)}
        props["count"] = {"type": "integer"}
        props["self"] = {"$ref": f"#/components/schemas/node-{i}"}
        props["next"] = {"$ref": f"#/components/schemas/node-{(i + 1) % count}"}
        props["children"] = {"type": "array", "items": {"$ref": f"#/components/schemas/node-{(i * 7 + 3) % count}"}}
        schemas[f"node-{i}"] = {"type": "object", "description": f"Node {i}.", "properties": props}
        body = {"required": True, "content": {"application/json": {"schema": {"$ref": f"#/components/schemas/node-{i}"}}}}
        paths[f"/nodes{i}/{{id}}"] = {
            "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
            "put": {"operationId": f"nodes{i}/update", "requestBody": body,
                    "responses": {"200": {"description": "ok"}}},
            "post": {"operationId": f"nodes{i}/create", "requestBody": body,
                     "responses": {"201": {"description": "ok"}}}}
    return {"openapi": "3.0.0", "info": {"title": "Recursive", "version": "1"}, "paths": paths,
            "components": {"schemas": schemas}}


if __name__ == "__main__":
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1400
    json.dump(document(n), open(sys.argv[1], "w"), indent=1)

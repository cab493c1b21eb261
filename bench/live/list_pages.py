#!/usr/bin/env python3
"""The peer of the live benchmark: lists Firestore collections page by page
with one keep-alive http.client connection per collection, all in this one
process, the collections side by side in threads.

  list_pages.py HOST:PORT PROJECT PAGE_SIZE COLLECTION [COLLECTION ...]

Each connection is opened (one small request) before the clock starts; the
line printed is "documents=N pages=N ms=T" for the timed listing.
"""
import http.client
import json
import sys
import threading
import time
import urllib.parse

host, port = sys.argv[1].rsplit(":", 1)
project, page_size, collections = sys.argv[2], int(sys.argv[3]), sys.argv[4:]
headers = {"Authorization": "Bearer owner"}


def get(conn, collection, size, token):
    query = {"pageSize": str(size)}
    if token:
        query["pageToken"] = token
    path = "/v1/projects/%s/databases/(default)/documents/%s?%s" % (
        project, urllib.parse.quote(collection), urllib.parse.urlencode(query))
    conn.request("GET", path, headers=headers)
    response = conn.getresponse()
    body = response.read()
    if response.status != 200:
        raise SystemExit("HTTP %d for %s" % (response.status, collection))
    return json.loads(body)


def list_all(conn, collection, counts, index):
    documents = pages = 0
    token = None
    while True:
        page = get(conn, collection, page_size, token)
        documents += len(page.get("documents", []))
        pages += 1
        token = page.get("nextPageToken")
        if not token:
            break
    counts[index] = (documents, pages)


connections = [http.client.HTTPConnection(host, int(port), timeout=120) for _ in collections]
for conn, collection in zip(connections, collections):
    get(conn, collection, 1, None)

counts = [None] * len(collections)
start = time.perf_counter()
if len(collections) == 1:
    list_all(connections[0], collections[0], counts, 0)
else:
    threads = [threading.Thread(target=list_all, args=(c, col, counts, i))
               for i, (c, col) in enumerate(zip(connections, collections))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
elapsed = (time.perf_counter() - start) * 1000.0
if any(c is None for c in counts):
    raise SystemExit("a listing failed")
print("documents=%d pages=%d ms=%.1f" % (sum(c[0] for c in counts), sum(c[1] for c in counts), elapsed))

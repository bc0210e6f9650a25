#!/usr/bin/python3
"""A MongoDB wire-protocol server for the integration tests.

MongoDB itself is not packaged for Debian, so the tests talk to this stand-in:
Debian's python3-mockupdb speaks the wire protocol (OP_MSG, and OP_QUERY for
the driver's first handshake) and python3-mongomock stores the data and runs
queries, updates and aggregations in memory. The driver under test is the
real libmongoc, so everything from the handshake to the cursors goes over a
real socket.

What must stay true:
  * every BSON type round-trips unchanged: ObjectId, dates, Int64,
    Decimal128, binary of any subtype (UUIDs stay subtype 4), regular
    expressions, timestamps, MinKey and MaxKey;
  * answers have the shape of a MongoDB 5.0 server's, including error
    replies (ok 0, errmsg, code) and write errors, so the driver's own error
    texts reach the code under test;
  * it listens on 127.0.0.1 only, and stops cleanly on SIGTERM or SIGINT.

It cannot check credentials: MongoDB authentication is tested as a unit.

Run with the Debian interpreter (where those packages live):
    /usr/bin/python3 scripts/mongo_test_server.py --port 57017
"""

import argparse
import datetime
import itertools
import signal
import sys
import threading
import traceback
from collections import OrderedDict

import bson
from bson import codec_options
from bson.binary import UuidRepresentation
from bson.int64 import Int64
import mockupdb
import mongomock
import pymongo.errors

# Decode binaries as Binary objects whatever their subtype: pymongo 3's
# default turns subtype 4 into uuid.UUID and writes it back as subtype 3.
mockupdb.CODEC_OPTIONS = codec_options.CodecOptions(
    document_class=OrderedDict, uuid_representation=UuidRepresentation.UNSPECIFIED)

# A client may allow exhaust replies (exhaustAllowed); a server is free to
# answer such a request with one ordinary reply, which is all this one does.
# Its hello carries no topologyVersion, so drivers poll instead of streaming.
mockupdb._ALL_OP_MSG_FLAGS |= 1 << 16

MAX_WIRE_VERSION = 13  # MongoDB 5.0
DEFAULT_FIRST_BATCH = 101
MAX_BATCH_BYTES = 16 * 1024 * 1024 - 64 * 1024


class CommandError(Exception):
    def __init__(self, code, code_name, message):
        super().__init__(message)
        self.code = code
        self.code_name = code_name
        self.message = message


class Backend:
    """The in-memory data and the open cursors. mockupdb serves each client
    connection on its own thread; every request is handled under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.client = mongomock.MongoClient()
        self.cursors = {}
        self.cursor_ids = itertools.count(1)
        self.connection_ids = itertools.count(1)

    # ------------------------------------------------------------ helpers

    def collection(self, db, name):
        if not isinstance(name, str) or not name:
            raise CommandError(73, 'InvalidNamespace', 'Invalid namespace specified')
        return self.client[db][name]

    def cursor_reply(self, namespace, docs, batch_size, first, single_batch=False):
        key = 'firstBatch' if first else 'nextBatch'
        batch, rest = take_batch(docs, batch_size)
        cursor_id = 0
        if rest and not single_batch:
            cursor_id = next(self.cursor_ids)
            self.cursors[cursor_id] = (namespace, rest)
        return {'cursor': OrderedDict([('id', Int64(cursor_id)), ('ns', namespace), (key, batch)])}

    # ------------------------------------------------------------ commands

    def hello(self, db, cmd):
        return OrderedDict([
            ('helloOk', True),
            ('ismaster', True),
            ('isWritablePrimary', True),
            ('maxBsonObjectSize', 16 * 1024 * 1024),
            ('maxMessageSizeBytes', 48000000),
            ('maxWriteBatchSize', 100000),
            ('localTime', datetime.datetime.utcnow()),
            ('connectionId', next(self.connection_ids)),
            ('minWireVersion', 0),
            ('maxWireVersion', MAX_WIRE_VERSION),
            ('readOnly', False),
        ])

    def ping(self, db, cmd):
        return {}

    def build_info(self, db, cmd):
        return {'version': '5.0.0', 'versionArray': [5, 0, 0, 0], 'bits': 64}

    def list_databases(self, db, cmd):
        names = sorted(self.client.list_database_names())
        if cmd.get('nameOnly'):
            return {'databases': [{'name': n} for n in names]}
        return {'databases': [OrderedDict([('name', n), ('sizeOnDisk', Int64(0)), ('empty', False)])
                              for n in names],
                'totalSize': Int64(0)}

    def list_collections(self, db, cmd):
        names = self.client[db].list_collection_names()
        wanted = (cmd.get('filter') or {}).get('name')
        if isinstance(wanted, str):
            names = [n for n in names if n == wanted]
        docs = [OrderedDict([('name', n), ('type', 'collection'), ('options', {}),
                             ('info', {'readOnly': False})]) for n in names]
        batch = (cmd.get('cursor') or {}).get('batchSize')
        return self.cursor_reply(db + '.$cmd.listCollections', docs, batch, True)

    def create(self, db, cmd):
        name = cmd['create']
        if name in self.client[db].list_collection_names():
            raise CommandError(48, 'NamespaceExists',
                               'Collection already exists. NS: %s.%s' % (db, name))
        self.client[db].create_collection(name)
        return {}

    def drop(self, db, cmd):
        name = cmd['drop']
        if name not in self.client[db].list_collection_names():
            raise CommandError(26, 'NamespaceNotFound', 'ns not found')
        self.client[db].drop_collection(name)
        return {'ns': '%s.%s' % (db, name), 'nIndexesWas': 1}

    def drop_database(self, db, cmd):
        self.client.drop_database(db)
        return {'dropped': db}

    def insert(self, db, cmd):
        coll = self.collection(db, cmd['insert'])
        ordered = cmd.get('ordered', True)
        n = 0
        errors = []
        for index, doc in enumerate(cmd.get('documents') or []):
            try:
                coll.insert_one(doc)
                n += 1
            except pymongo.errors.PyMongoError as e:
                errors.append(write_error(index, e))
                if ordered:
                    break
        reply = {'n': n}
        if errors:
            reply['writeErrors'] = errors
        return reply

    def update(self, db, cmd):
        coll = self.collection(db, cmd['update'])
        ordered = cmd.get('ordered', True)
        n = modified = 0
        upserted = []
        errors = []
        for index, spec in enumerate(cmd.get('updates') or []):
            q, u = spec.get('q') or {}, spec.get('u')
            upsert, multi = bool(spec.get('upsert')), bool(spec.get('multi'))
            try:
                if isinstance(u, list):
                    raise CommandError(9, 'FailedToParse',
                                       'pipeline updates are not supported by the test server')
                is_operator = bool(u) and all(k.startswith('$') for k in u)
                if not is_operator:
                    if multi:
                        raise CommandError(9, 'FailedToParse',
                                           'multi update is not supported for replacement-style update')
                    r = coll.replace_one(q, u, upsert=upsert)
                elif multi:
                    r = coll.update_many(q, u, upsert=upsert)
                else:
                    r = coll.update_one(q, u, upsert=upsert)
            except (pymongo.errors.PyMongoError, CommandError) as e:
                errors.append(write_error(index, e))
                if ordered:
                    break
                continue
            n += r.matched_count
            modified += r.modified_count
            if r.upserted_id is not None:
                n += 1
                upserted.append(OrderedDict([('index', index), ('_id', r.upserted_id)]))
        reply = OrderedDict([('n', n), ('nModified', modified)])
        if upserted:
            reply['upserted'] = upserted
        if errors:
            reply['writeErrors'] = errors
        return reply

    def delete(self, db, cmd):
        coll = self.collection(db, cmd['delete'])
        ordered = cmd.get('ordered', True)
        n = 0
        errors = []
        for index, spec in enumerate(cmd.get('deletes') or []):
            try:
                if spec.get('limit', 0) == 1:
                    r = coll.delete_one(spec.get('q') or {})
                else:
                    r = coll.delete_many(spec.get('q') or {})
            except pymongo.errors.PyMongoError as e:
                errors.append(write_error(index, e))
                if ordered:
                    break
                continue
            n += r.deleted_count
        reply = {'n': n}
        if errors:
            reply['writeErrors'] = errors
        return reply

    def find(self, db, cmd):
        coll = self.collection(db, cmd['find'])
        limit = int(cmd.get('limit') or 0)
        single_batch = bool(cmd.get('singleBatch')) or limit < 0
        limit = abs(limit)
        sort = cmd.get('sort')
        docs = list(coll.find(cmd.get('filter') or {}, cmd.get('projection'),
                              skip=int(cmd.get('skip') or 0), limit=limit,
                              sort=list(sort.items()) if sort else None))
        batch = cmd.get('batchSize')
        if batch is None:
            batch = limit if single_batch and limit else DEFAULT_FIRST_BATCH
        return self.cursor_reply('%s.%s' % (db, cmd['find']), docs, batch, True, single_batch)

    def get_more(self, db, cmd):
        cursor_id = int(cmd['getMore'])
        entry = self.cursors.pop(cursor_id, None)
        if entry is None:
            raise CommandError(43, 'CursorNotFound', 'cursor id %d not found' % cursor_id)
        namespace, docs = entry
        batch, rest = take_batch(docs, cmd.get('batchSize'))
        if rest:
            self.cursors[cursor_id] = (namespace, rest)
        else:
            cursor_id = 0
        return {'cursor': OrderedDict([('id', Int64(cursor_id)), ('ns', namespace),
                                       ('nextBatch', batch)])}

    def kill_cursors(self, db, cmd):
        killed = []
        for cursor_id in cmd.get('cursors') or []:
            if self.cursors.pop(int(cursor_id), None) is not None:
                killed.append(Int64(cursor_id))
        return OrderedDict([('cursorsKilled', killed), ('cursorsNotFound', []),
                            ('cursorsAlive', []), ('cursorsUnknown', [])])

    def aggregate(self, db, cmd):
        coll = self.collection(db, cmd['aggregate'])
        docs = list(coll.aggregate(cmd.get('pipeline') or []))
        batch = (cmd.get('cursor') or {}).get('batchSize')
        return self.cursor_reply('%s.%s' % (db, cmd['aggregate']), docs,
                                 DEFAULT_FIRST_BATCH if batch is None else batch, True)

    def count(self, db, cmd):
        coll = self.collection(db, cmd['count'])
        kwargs = {}
        if cmd.get('skip'):
            kwargs['skip'] = int(cmd['skip'])
        if cmd.get('limit'):
            kwargs['limit'] = abs(int(cmd['limit']))
        return {'n': coll.count_documents(cmd.get('query') or {}, **kwargs)}

    def end_sessions(self, db, cmd):
        return {}

    COMMANDS = {
        'hello': hello, 'ismaster': hello, 'isMaster': hello,
        'ping': ping,
        'buildinfo': build_info, 'buildInfo': build_info,
        'listDatabases': list_databases,
        'listCollections': list_collections,
        'create': create,
        'drop': drop,
        'dropDatabase': drop_database,
        'insert': insert,
        'update': update,
        'delete': delete,
        'find': find,
        'getMore': get_more,
        'killCursors': kill_cursors,
        'aggregate': aggregate,
        'count': count,
        'endSessions': end_sessions,
    }

    def handle(self, request):
        """mockupdb's responder: answers every request, never raises."""
        try:
            cmd = request.doc
            name = next(iter(cmd), None)
            db = cmd.get('$db') or (request.namespace or 'admin').split('.')[0]
            handler = self.COMMANDS.get(name)
            if handler is None:
                raise CommandError(59, 'CommandNotFound', "no such command: '%s'" % name)
            with self.lock:
                reply = handler(self, db, cmd)
            request.replies(reply)
        except CommandError as e:
            request.replies(error_reply(e.code, e.code_name, e.message))
        except pymongo.errors.PyMongoError as e:
            code = getattr(e, 'code', None) or 8
            request.replies(error_reply(code, 'UnknownError', error_message(e)))
        except Exception as e:  # a fault of this server: say so, keep serving
            traceback.print_exc()
            request.replies(error_reply(1, 'InternalError', 'test server: %r' % (e,)))
        return True


def take_batch(docs, batch_size):
    """Up to batch_size documents (all when 0 or absent), never more bytes
    than one reply may carry; at least one document when any is left."""
    limit = len(docs) if not batch_size else int(batch_size)
    size = 0
    count = 0
    for doc in docs[:limit]:
        size += len(bson.BSON.encode(doc, codec_options=mockupdb.CODEC_OPTIONS))
        if count and size > MAX_BATCH_BYTES:
            break
        count += 1
    return docs[:count], docs[count:]


def error_message(e):
    details = getattr(e, 'details', None)
    if isinstance(details, dict) and details.get('errmsg'):
        return details['errmsg']
    return str(e)


def error_reply(code, code_name, message):
    return OrderedDict([('ok', 0), ('errmsg', message), ('code', code), ('codeName', code_name)])


def write_error(index, e):
    if isinstance(e, CommandError):
        code, message = e.code, e.message
    else:
        code, message = getattr(e, 'code', None) or 2, error_message(e)
    return OrderedDict([('index', index), ('code', code), ('errmsg', message)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--port', type=int, required=True)
    args = parser.parse_args()

    backend = Backend()
    server = mockupdb.MockupDB(port=args.port, request_timeout=int(1e6))
    # MockupDB binds "localhost"; the tests need exactly this address.
    server._address = (args.host, args.port)
    server.autoresponds(backend.handle)
    server.run()
    print('listening on %s:%d' % (args.host, server.port), file=sys.stderr, flush=True)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    while not stop.wait(1):
        pass
    server.stop()


if __name__ == '__main__':
    main()

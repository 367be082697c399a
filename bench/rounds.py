"""The times of rounds of hyperfine runs (round.1.json, round.2.json, ... in one folder, as
bench_rounds in bench/common.sh writes them), gathered per command over all the rounds."""
import json


def gathered_times(folder, rounds, name=lambda command: command):
    """Seconds of every run of each command, by the name `name` gives its command line."""
    times = {}
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{folder}/round.{r}.json"))["results"]:
            times.setdefault(name(result["command"]), []).extend(result["times"])
    return times

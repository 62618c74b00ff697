[command]
command = D
name = dance
action = 1

[command]
command = H
name = stand still
action = 0
